#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/access_unit_builder.h"
#include "record/recorded_unit.h"
#include "record/recording_writer.h"
#include "session/frame_queue.h"

// Records what a session receives, without re-encoding. One more reader of
// the session's video and audio queues, on a reading thread of its own: while
// nothing is recorded it keeps the frames since the newest key frame, so a
// recording begins with a whole picture at once; while recording it hands
// every picture and sound payload to a CRecordingWriter, whose thread does
// the file work. Neither thread ever holds up the queues' producers or the
// other readers: a writer that falls behind ends the recording instead.
//
// Threads: Start, Stop, StartRecording, StopRecording and the destructor on
// the session's owner thread (under its session lock); IsRecording anywhere.
// The stopped callback runs once per recording, outside every lock of the
// recorder, on the thread that saw the end: the reading thread (the writer
// fell behind), the writer's thread (a failed write), or the caller of
// StopRecording or Stop. It must not call back into the recorder.
class CRecorder {
 public:
  using CStoppedCallback = std::function<void(const std::string& reason)>;
  // Bounds of what is kept while not recording, far above one camera's GOP.
  static constexpr size_t kMaxKeptBytes = 48u << 20;
  static constexpr int64_t kSoundKeptUs = 2000000;  // sound alone, no pictures

  // Queues not owned, either may be null. sourceTimestamps: the frames carry
  // presentation times (RTSP); otherwise arrival times stand in.
  CRecorder(CFrameQueue* video, CFrameQueue* audio, bool sourceTimestamps);
  ~CRecorder();
  CRecorder(const CRecorder&) = delete;
  CRecorder& operator=(const CRecorder&) = delete;

  void SetStoppedCallback(CStoppedCallback callback) { onStopped_ = std::move(callback); }
  // Attaches the readers (before the producers start) and starts reading.
  void Start();
  // Ends a recording (reason "session ended"), stops reading, detaches the
  // readers (after the producers have stopped).
  void Stop();

  // Creates the file (false with a reason when it cannot be) and records into
  // it from the newest key frame on. False also while a recording runs.
  bool StartRecording(const std::string& path, std::string* error);
  // Writes what is queued, ends the file; the callback gets an empty reason.
  void StopRecording();
  bool IsRecording() const { return recording_.load(std::memory_order_acquire); }
  // Pictures and sound payloads the reading thread has made so far (tests
  // wait for it rather than for time).
  uint64_t UnitsTaken() const { return unitsTaken_.load(std::memory_order_acquire); }

 private:
  void ReadLoop();
  void TakeVideo(const CFramePtr& frame, bool discontinuity, int64_t now);
  void TakeAudio(const CFramePtr& frame, bool discontinuity, int64_t now);
  void Keep(const CRecordedUnitPtr& unit);
  void Forward(const CRecordedUnitPtr& unit);
  void EndRecording(const std::string& reason);
  void OnWriterFailure(CRecordingWriter* writer, const std::string& reason);
  void ReapRetired();

  CFrameQueue* const videoQueue_;
  CFrameQueue* const audioQueue_;
  const bool sourceTimestamps_;
  CStoppedCallback onStopped_;

  // Owner's thread (Start, Stop); the reading thread uses the readers in between.
  CFrameQueueReader* videoReader_ = nullptr;
  CFrameQueueReader* audioReader_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{false};

  // Reading thread only.
  CAccessUnitBuilder builder_;
  std::shared_ptr<const CTrackShape> soundShape_;
  int64_t soundAnchorUs_ = 0;   // arrival-time clock of sound without timestamps
  int64_t soundSamples_ = 0;
  bool soundAnchored_ = false;
  std::atomic<uint64_t> unitsTaken_{0};

  // Guarded by lock_.
  std::mutex lock_;
  std::deque<CRecordedUnitPtr> kept_;  // since the newest key frame
  size_t keptBytes_ = 0;
  bool keptKey_ = false;
  std::unique_ptr<CRecordingWriter> writer_;
  std::vector<std::unique_ptr<CRecordingWriter>> retired_;  // ended on their own; joined by the owner's thread
  std::atomic<bool> recording_{false};
};
