/*
 * Runs one recording's file work on a thread of its own. Push, on the reading thread, appends to a
 * locked queue and refuses once the oldest entry or the queued bytes pass their bounds. Run pops
 * units one at a time into Process, which holds them in waiting_ until a header can be written.
 * After that, WriteChecked opens the next numbered file when a key frame's shape needs one, and
 * WriteUnit maps times onto the recording's clock. Finish drains the queue before the file ends;
 * Cancel and Abandon drop it. A failure sets failed_, so later pushes are refused, and then runs
 * the callback.
 */
#include "record/recording_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/debug_log.h"
#include "platform/thread_name.h"

namespace {
// With pictures but no sound yet, the header waits this long for sound to
// show up; a camera without pictures is recorded as sound alone after the
// longer wait.
constexpr int64_t kWaitForSoundUs = 1000000;
constexpr int64_t kWaitForPicturesUs = 3000000;
constexpr int kMaxFileNumber = 9999;
// Within a track, consecutive times differ by at least this: a unit at 40000 µs after one at 40000
// µs is written at 41000.
constexpr int64_t kMinStepUs = 1000;

// A steady clock, so queue ages do not jump when the wall clock changes.
int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

CRecordingWriter::~CRecordingWriter() { Abandon(); }

bool CRecordingWriter::Open(const std::string& path, std::string* error) {
  basePath_ = path;
  return file_.Open(path, error);
}

void CRecordingWriter::Start(CFailureCallback onFailure) {
  onFailure_ = std::move(onFailure);
  thread_ = std::thread([this] { RunCatching("record", "writer", [this] { Run(); }); });
}

CRecordingWriter::EPush CRecordingWriter::Push(CRecordedUnitPtr unit) {
  std::lock_guard lk(lock_);
  if (failed_ || finishing_ || abandoned_) return EPush::Closed;
  const int64_t now = SteadyUs();
  // The oldest queued unit's age and the bytes already queued decide; an empty queue takes any
  // unit. An oldest unit queued 5.2 s ago means Behind, and the refused unit is not queued.
  if (!queue_.empty() && (now - queue_.front().queuedUs > kMaxBacklogUs || queuedBytes_ > kMaxBacklogBytes))
    return EPush::Behind;
  queuedBytes_ += unit->data.size();
  queue_.push_back({std::move(unit), now});
  wake_.notify_one();
  return EPush::Queued;
}

void CRecordingWriter::Finish() {
  {
    std::lock_guard lk(lock_);
    finishing_ = true;
  }
  wake_.notify_one();
  // Returns once Run has drained the queue and closed the file; a second call finds the thread no
  // longer joinable.
  if (thread_.joinable()) thread_.join();
}

void CRecordingWriter::Cancel() {
  {
    std::lock_guard lk(lock_);
    abandoned_ = true;
    // Cleared so that the loop breaks at its next check; a write already in progress completes.
    queue_.clear();
    queuedBytes_ = 0;
  }
  wake_.notify_one();
}

void CRecordingWriter::Abandon() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

void CRecordingWriter::Run() {
  SetCurrentThreadName("tavrel-record");
  std::string error;
  bool ok = true;
  for (;;) {
    CRecordedUnitPtr unit;
    {
      std::unique_lock lk(lock_);
      // Wakes for work or for an end. abandoned_ wins even with units queued, and an empty queue
      // here can only mean Finish.
      wake_.wait(lk, [this] { return !queue_.empty() || finishing_ || abandoned_; });
      if (abandoned_ || queue_.empty()) break;
      unit = std::move(queue_.front().unit);
      queuedBytes_ -= unit->data.size();
      queue_.pop_front();
    }
    if (!Process(unit, &error)) {
      ok = false;
      break;
    }
  }
  bool abandoned = false;
  {
    std::lock_guard lk(lock_);
    abandoned = abandoned_;
  }
  // A recording that ended before ReadyForHeader, such as half a second of pictures, is written
  // from what is waiting.
  if (ok && !abandoned) ok = StartFromWaiting(true, &error);  // a short recording still gets its header
  std::string closeError;
  const bool wrote = file_.HeaderWritten();
  if (!file_.Close(&closeError) && ok) {
    ok = false;
    error = closeError;
  }
  // Nothing arrived to record: no empty file is left behind.
  struct stat info {};
  // Removal applies only while still on the first file, with no header ever written, and only to
  // an empty regular file.
  if (!wrote && fileNumber_ == 1 && stat(basePath_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
    unlink(basePath_.c_str());
  if (ok) return;
  {
    std::lock_guard lk(lock_);
    // With failed_ set, Push returns Closed; nothing queued will be written any more.
    failed_ = true;
    queue_.clear();
    queuedBytes_ = 0;
  }
  DebugLog(ELogLevel::Error, "record", "recording stopped: %s", error.c_str());
  if (onFailure_) onFailure_(error);
}

bool CRecordingWriter::Process(const CRecordedUnitPtr& unit, std::string* error) {
  if (!file_.HeaderWritten()) {
    waiting_.push_back(unit);
    // Before the header, true while still waiting, so the loop goes on.
    return !ReadyForHeader() || StartFromWaiting(false, error);
  }
  return WriteChecked(*unit, error);
}

bool CRecordingWriter::WriteChecked(const CRecordedUnit& unit, std::string* error) {
  // A key frame whose shape needs a new file starts that file first, so the key frame opens it.
  if (unit.medium == EMedium::Video && unit.key && unit.shape && video_ && unit.shape->NeedsNewFile(*video_))
    if (!StartNextFile(unit, error)) return false;
  return WriteUnit(unit, error);
}

bool CRecordingWriter::ReadyForHeader() const {
  if (waiting_.empty()) return false;
  bool key = false, sound = false;
  for (const auto& unit : waiting_) {
    key = key || (unit->medium == EMedium::Video && unit->key && unit->shape);
    sound = sound || (unit->medium == EMedium::Audio && unit->shape);
  }
  // Measured by arrival time. A key frame at 0 and units up to 1.0 s with no sound are ready as
  // pictures alone; sound alone needs 3 s.
  const int64_t span = waiting_.back()->arrivalUs - waiting_.front()->arrivalUs;
  return key ? (sound || span >= kWaitForSoundUs) : (sound && span >= kWaitForPicturesUs);
}

bool CRecordingWriter::StartFromWaiting(bool force, std::string* error) {
  if (file_.HeaderWritten() || waiting_.empty()) return true;
  auto key = std::find_if(waiting_.begin(), waiting_.end(), [](const CRecordedUnitPtr& u) {
    return u->medium == EMedium::Video && u->key && u->shape;
  });
  auto sound = std::find_if(waiting_.begin(), waiting_.end(),
                            [](const CRecordedUnitPtr& u) { return u->medium == EMedium::Audio && u->shape; });
  // force skips the wait but still needs a shaped key frame or sound. With neither, nothing is
  // written, and Run removes the headerless file when it is empty.
  if ((!force && !ReadyForHeader()) || (key == waiting_.end() && sound == waiting_.end())) return true;
  const CRecordedUnit* keyUnit = key != waiting_.end() ? key->get() : nullptr;
  if (key != waiting_.end()) video_ = (*key)->shape;
  if (sound != waiting_.end()) audio_ = (*sound)->shape;
  // The clocks are anchored at the key frame, or else at the first shaped sound.
  const CRecordedUnit& first = key != waiting_.end() ? **key : **sound;
  ResetClocks(first);
  if (!file_.WriteHeader(video_.get(), audio_.get(), error)) return false;
  DebugLog(ELogLevel::Info, "record", "recording %s%s%dx%d%s%s", video_ ? video_->codec.c_str() : "",
           video_ ? " " : "", video_ ? video_->width : 0, video_ ? video_->height : 0, audio_ ? " with " : "",
           audio_ ? audio_->codec.c_str() : "");
  bool pictures = false;  // pictures before the first key frame cannot be shown
  for (const auto& unit : waiting_) {
    if (unit->medium == EMedium::Video) {
      pictures = pictures || unit.get() == keyUnit;
      if (!pictures) continue;
    }
    // Sound before the key frame still goes through here; WriteUnit drops the part that lands
    // before zero.
    if (!WriteChecked(*unit, error)) return false;
  }
  waiting_.clear();
  return true;
}

void CRecordingWriter::ResetClocks(const CRecordedUnit& first) {
  startSource_ = first.timestampUs;
  startArrival_ = first.arrivalUs;
  videoClock_ = CTrackClock{};
  audioClock_ = CTrackClock{};
}

bool CRecordingWriter::StartNextFile(const CRecordedUnit& key, std::string* error) {
  FinishFile();
  std::string next;
  do {
    next = NumberedPath(basePath_, ++fileNumber_);
  } while (access(next.c_str(), F_OK) == 0 && fileNumber_ < kMaxFileNumber);
  DebugLog(ELogLevel::Info, "record", "the picture changed to %s %dx%d: going on in a new file",
           key.shape->codec.c_str(), key.shape->width, key.shape->height);
  if (!file_.Open(next, error)) return false;
  // audio_ is kept, so the new file has the same sound track; the clocks restart at this key
  // frame, so the new file begins at 0.
  video_ = key.shape;
  ResetClocks(key);
  return file_.WriteHeader(video_.get(), audio_.get(), error);
}

void CRecordingWriter::FinishFile() {
  std::string error;
  if (!file_.Close(&error)) DebugLog(ELogLevel::Error, "record", "ending a file: %s", error.c_str());
}

bool CRecordingWriter::WriteUnit(const CRecordedUnit& unit, std::string* error) {
  const bool video = unit.medium == EMedium::Video;
  // Sound is dropped when the header has no sound track, the unit has no shape, or its shape
  // differs; this is logged once, and only when there is a sound track.
  if (!video && (!audio_ || !unit.shape || unit.shape->NeedsNewFile(*audio_))) {
    if (audio_ && !audioShapeLogged_) DebugLog(ELogLevel::Info, "record", "the sound changed: not recorded");
    audioShapeLogged_ = audioShapeLogged_ || audio_ != nullptr;
    return true;
  }
  CTrackClock& clock = video ? videoClock_ : audioClock_;
  if (!clock.started || unit.discontinuity) {
    if (!clock.started && !unit.discontinuity) {
      // The connection the recording began on: one clock for both tracks.
      clock.sourceBase = startSource_;
      clock.outBase = 0;
    } else {
      // A new connection's clock starts anywhere: place it by the wall
      // clock, so that the time without pictures stays a gap.
      clock.sourceBase = unit.timestampUs;
      // If the last unit ended at 10.0 s and a reconnect's first unit arrives 14.0 s after the
      // start, outBase is 14.0 s, keeping a 4 s gap. An arrival at 9.5 s gives 10.0 s instead.
      clock.outBase = std::max(unit.arrivalUs - startArrival_, clock.lastEnd);
    }
    clock.started = true;
  }
  int64_t out = clock.outBase + (unit.timestampUs - clock.sourceBase);
  if (out < 0) return true;  // sound from before the first picture
  // Never the same time twice: MP4 refuses it, and Matroska keeps milliseconds.
  if (clock.lastOut >= 0) out = std::max(out, clock.lastOut + kMinStepUs);
  clock.lastOut = out;
  clock.lastEnd = out + std::max<int64_t>(unit.durationUs, 1);
  // Both pts and dts get the same value.
  return file_.Write(unit, out, out, error);
}
