/*
 * Records a session's video and sound: Start runs a reading thread that waits on the video queue
 * (the sound queue if there is none) and pops every waiting frame of both. Video passes through
 * the access unit builder; sound becomes units here, with a shape and a timestamp. Each unit is
 * kept in a buffer that begins at the last key picture, so a new recording can start from it, and
 * forwarded to the current writer. lock_ guards the writer, the kept buffer and retired writers;
 * retired writers are destroyed after the lock is released, which joins them.
 */
#include "record/recorder.h"

#include <chrono>
#include <cstdlib>

#include "audio/audio_format.h"
#include "platform/debug_log.h"
#include "platform/thread_name.h"
#include "video/processing_thread.h"

namespace {
// Sound without timestamps is placed by its sample count from an arrival
// time; when that drifts this far from the arrivals, it is placed anew.
constexpr int64_t kSoundDriftUs = 500000;

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

CRecorder::CRecorder(CFrameQueue* video, CFrameQueue* audio, bool sourceTimestamps)
    : videoQueue_(video), audioQueue_(audio), sourceTimestamps_(sourceTimestamps) {}

CRecorder::~CRecorder() { Stop(); }

void CRecorder::Start() {
  // A second Start does nothing.
  if (running_.load()) return;
  if (videoQueue_) videoReader_ = videoQueue_->AttachReader();
  if (audioQueue_) audioReader_ = audioQueue_->AttachReader();
  running_.store(true, std::memory_order_release);
  thread_ = std::thread([this] { RunCatching("record", "reader", [this] { ReadLoop(); }); });
}

void CRecorder::Stop() {
  // Only the first Stop aborts the readers, which wakes WaitForFrame so the loop can see running_
  // false.
  if (running_.exchange(false)) {
    if (videoReader_) videoReader_->Abort();
    if (audioReader_) audioReader_->Abort();
  }
  if (thread_.joinable()) thread_.join();
  // The reading thread is joined by now, so nothing pushes to the writer while it finishes.
  EndRecording("session ended");
  std::vector<std::unique_ptr<CRecordingWriter>> retired;
  {
    std::lock_guard lk(lock_);
    retired.swap(retired_);
    kept_.clear();
    keptBytes_ = 0;
    keptKey_ = false;
  }
  // Destroying writers joins them, so it happens outside the lock.
  retired.clear();
  if (videoReader_) videoQueue_->DetachReader(videoReader_);
  if (audioReader_) audioQueue_->DetachReader(audioReader_);
  videoReader_ = audioReader_ = nullptr;
}

bool CRecorder::StartRecording(const std::string& path, std::string* error) {
  // Writers that failed earlier are joined first.
  ReapRetired();
  {
    std::lock_guard lk(lock_);
    if (!running_.load() || writer_) {
      if (error) *error = writer_ ? "already recording" : "no session";
      return false;
    }
  }
  // Opened outside the lock, so the reading thread is not held up.
  auto writer = std::make_unique<CRecordingWriter>();
  if (!writer->Open(path, error)) {
    DebugLog(ELogLevel::Error, "record", "cannot record: %s", error ? error->c_str() : "");
    return false;
  }
  CRecordingWriter* raw = writer.get();
  // The pointer lets OnWriterFailure tell whether this writer is still the current one.
  writer->Start([this, raw](const std::string& reason) { OnWriterFailure(raw, reason); });
  std::lock_guard lk(lock_);
  // Replayed under the lock Forward takes, so no unit falls between the kept ones and live
  // forwarding.
  for (const auto& unit : kept_) writer->Push(unit);
  writer_ = std::move(writer);
  recording_.store(true, std::memory_order_release);
  DebugLog(ELogLevel::Info, "record", "recording started with %zu kept units", kept_.size());
  return true;
}

void CRecorder::StopRecording() {
  EndRecording(std::string());
  ReapRetired();
}

void CRecorder::EndRecording(const std::string& reason) {
  std::unique_ptr<CRecordingWriter> writer;
  {
    std::lock_guard lk(lock_);
    // Finish runs after the lock is released, so Forward is not blocked meanwhile.
    writer = std::move(writer_);
    recording_.store(false, std::memory_order_release);
  }
  if (!writer) return;
  writer->Finish();
  DebugLog(ELogLevel::Info, "record", "recording ended%s%s", reason.empty() ? "" : ": ", reason.c_str());
  if (onStopped_) onStopped_(reason);
}

void CRecorder::OnWriterFailure(CRecordingWriter* writer, const std::string& reason) {
  {
    std::lock_guard lk(lock_);
    // Already taken by a stop, which reports the end itself.
    if (writer_.get() != writer) return;
    // Moved to retired_ instead of destroyed here; ReapRetired or Stop joins it later.
    retired_.push_back(std::move(writer_));
    recording_.store(false, std::memory_order_release);
  }
  if (onStopped_) onStopped_(reason);
}

void CRecorder::ReapRetired() {
  std::vector<std::unique_ptr<CRecordingWriter>> retired;
  {
    std::lock_guard lk(lock_);
    retired.swap(retired_);
  }
  retired.clear();  // joins
}

void CRecorder::ReadLoop() {
  SetCurrentThreadName("tavrel-rec-read");
  CFrameQueueReader* waitOn = videoReader_ ? videoReader_ : audioReader_;
  while (waitOn && running_.load(std::memory_order_acquire)) {
    waitOn->WaitForFrame();
    // One arrival time for every frame popped in this round.
    const int64_t now = SteadyUs();
    bool discontinuity = false;
    if (videoReader_)
      while (CFramePtr frame = videoReader_->PopFrame(&discontinuity)) TakeVideo(frame, discontinuity, now);
    if (audioReader_)
      while (CFramePtr frame = audioReader_->PopFrame(&discontinuity)) TakeAudio(frame, discontinuity, now);
  }
}

void CRecorder::TakeVideo(const CFramePtr& frame, bool discontinuity, int64_t now) {
  std::vector<CRecordedUnitPtr> units;
  builder_.Add(*frame, sourceTimestamps_ ? frame->Timestamp() : now, now, discontinuity, units);
  for (const auto& unit : units) {
    Keep(unit);
    Forward(unit);
  }
  unitsTaken_.fetch_add(units.size(), std::memory_order_acq_rel);
}

void CRecorder::TakeAudio(const CFramePtr& frame, bool discontinuity, int64_t now) {
  const std::string& type = frame->MediaType();
  // Parameters after ';' are stripped for the lookup; the full type gives the audio format.
  const CMediaFormat* format = FindMediaFormat(type.substr(0, type.find(';')), kFromHttp | kFromRtsp);
  CAudioFormat audio;
  if (!format || !format->recordedCodec || !AudioFormatOf(CodecFromMediaType(type), &audio) || frame->Size() <= 0)
    return;
  if (!soundShape_ || soundShape_->codec != format->recordedCodec || soundShape_->rate != audio.rate ||
      soundShape_->channels != audio.channels) {
    auto shape = std::make_shared<CTrackShape>();
    shape->medium = EMedium::Audio;
    shape->codec = format->recordedCodec;
    shape->rate = audio.rate;
    shape->channels = audio.channels;
    soundShape_ = std::move(shape);
    // A new shape places the sound anew from the next arrival.
    soundAnchored_ = false;
  }
  // Example: 320 bytes, one byte per sample, mono at 8000 Hz: 320 samples, 40000 µs.
  const int64_t samples = frame->Size() / (audio.bytesPerSample * audio.channels);
  auto unit = std::make_shared<CRecordedUnit>();
  unit->medium = EMedium::Audio;
  unit->data.assign(frame->Data(), frame->Data() + frame->Size());
  unit->arrivalUs = now;
  unit->durationUs = samples * 1000000 / audio.rate;
  unit->key = true;
  unit->discontinuity = discontinuity;
  unit->shape = soundShape_;
  if (sourceTimestamps_) {
    unit->timestampUs = frame->Timestamp();
  } else {
    // Example: anchor 1000000 µs plus 8000 samples at 8000 Hz gives 2000000; an arrival at 2600000
    // drifts 600000 µs, so it re-anchors.
    int64_t at = soundAnchorUs_ + soundSamples_ * 1000000 / audio.rate;
    if (!soundAnchored_ || discontinuity || std::llabs(at - now) > kSoundDriftUs) {
      soundAnchorUs_ = at = now;
      soundSamples_ = 0;
      soundAnchored_ = true;
    }
    unit->timestampUs = at;
    soundSamples_ += samples;
  }
  Keep(unit);
  Forward(unit);
  unitsTaken_.fetch_add(1, std::memory_order_acq_rel);
}

void CRecorder::Keep(const CRecordedUnitPtr& unit) {
  std::lock_guard lk(lock_);
  if (unit->medium == EMedium::Video) {
    // A key picture starts a fresh buffer; other pictures are kept only after one.
    if (unit->key) {
      kept_.clear();
      keptBytes_ = 0;
      keptKey_ = true;
    } else if (!keptKey_) {
      return;  // a picture no recording could begin with
    }
  } else if (!keptKey_) {
    // With no key picture yet, only sound within kSoundKeptUs of the newest arrival is kept.
    while (!kept_.empty() && unit->arrivalUs - kept_.front()->arrivalUs > kSoundKeptUs) {
      keptBytes_ -= kept_.front()->data.size();
      kept_.pop_front();
    }
  }
  kept_.push_back(unit);
  keptBytes_ += unit->data.size();
  // Past the byte limit the whole buffer goes, and video waits for the next key picture.
  if (keptBytes_ > kMaxKeptBytes) {
    kept_.clear();
    keptBytes_ = 0;
    keptKey_ = false;
  }
}

void CRecorder::Forward(const CRecordedUnitPtr& unit) {
  std::string reason;
  {
    std::lock_guard lk(lock_);
    // Only a writer that fell behind is cancelled and retired; the report follows outside the
    // lock.
    if (!writer_ || writer_->Push(unit) != CRecordingWriter::EPush::Behind) return;
    reason = "the disk is too slow: writing fell behind";
    writer_->Cancel();
    retired_.push_back(std::move(writer_));
    recording_.store(false, std::memory_order_release);
  }
  DebugLog(ELogLevel::Error, "record", "recording stopped: %s", reason.c_str());
  if (onStopped_) onStopped_(reason);
}
