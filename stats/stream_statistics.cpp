/*
 * Keeps per-session counters that channel workers update and painting reads, each step under
 * lock_. Each video frame queues its arrival time. A decoded image takes the oldest arrival to
 * measure decode delay, while a bad frame takes one without a sample. ReadAt copies everything
 * into a Snapshot.
 */
#include "stats/stream_statistics.h"

#include "platform/clock.h"

void CStreamStatistics::Reset() {
  std::lock_guard lk(lock_);
  videoFrames_.Reset();
  videoFrameBytes_.Reset();
  audioFrames_.Reset();
  audioSamples_.Reset();
  pendingArrivals_.clear();
  decodeDelay_.Reset();
  framesSinceKeyFrame_ = 0;
  gopLength_ = 0;
  badFrames_ = 0;
}

void CStreamStatistics::AddVideoFrame(int32_t bytes, bool keyFrame) {
  // The clock is read before locking, so the lock stays short and both counters get the same time.
  const uint32_t now = TimeGetTime();
  std::lock_guard lk(lock_);
  if (keyFrame) {
    // Example: key, P, P, key sets gopLength to 3 at the second key frame; the very first key
    // frame leaves it unchanged.
    if (framesSinceKeyFrame_ != 0) gopLength_ = framesSinceKeyFrame_;
    framesSinceKeyFrame_ = 0;
  }
  ++framesSinceKeyFrame_;
  videoFrames_.UpdateAt(1, now);
  videoFrameBytes_.UpdateAt(bytes, now);
  // Frames that never give a picture of their own (all but the last slice
  // of a picture) would otherwise grow the queue for the whole session.
  if (pendingArrivals_.size() >= kMaxPendingArrivals) pendingArrivals_.pop_front();
  pendingArrivals_.push_back(now);
}

uint32_t CStreamStatistics::TakeArrivalLocked(uint32_t now) {
  if (pendingArrivals_.empty()) return 0;
  const uint32_t arrival = pendingArrivals_.front();
  pendingArrivals_.pop_front();
  // An unsigned difference, which stays right across a clock wrap.
  return now - arrival;
}

uint32_t CStreamStatistics::TakeArrival() {
  const uint32_t now = TimeGetTime();
  std::lock_guard lk(lock_);
  return TakeArrivalLocked(now);
}

void CStreamStatistics::AddDecodedImage() {
  const uint32_t now = TimeGetTime();
  std::lock_guard lk(lock_);
  // With no pending arrival, the delay sample is 0.
  decodeDelay_.UpdateAt(static_cast<int32_t>(TakeArrivalLocked(now)), now);
}

void CStreamStatistics::AddBadFrame() {
  const uint32_t now = TimeGetTime();
  std::lock_guard lk(lock_);
  ++badFrames_;
  // Takes an arrival so that later images are not measured against this frame.
  TakeArrivalLocked(now);
}

void CStreamStatistics::AddAudioFrame(int32_t samples) {
  const uint32_t now = TimeGetTime();
  std::lock_guard lk(lock_);
  audioFrames_.UpdateAt(1, now);
  audioSamples_.UpdateAt(samples, now);
}

CStreamStatistics::Snapshot CStreamStatistics::Read() const { return ReadAt(TimeGetTime()); }

CStreamStatistics::Snapshot CStreamStatistics::ReadAt(uint32_t nowMs) const {
  std::lock_guard lk(lock_);
  Snapshot s;
  // Rates of a stream that stopped fall to 0 rather than keep their last value.
  s.videoFrames = videoFrames_.AsOf(nowMs);
  // Untimed counters are copied as they stand.
  s.videoFrameBytes = videoFrameBytes_;
  s.audioFrames = audioFrames_.AsOf(nowMs);
  s.audioSamples = audioSamples_;
  s.decodeDelay = decodeDelay_;
  s.pendingArrivals = static_cast<int32_t>(pendingArrivals_.size());
  s.framesSinceKeyFrame = framesSinceKeyFrame_;
  s.gopLength = gopLength_;
  s.badFrames = badFrames_;
  return s;
}

int32_t CStreamStatistics::VideoFramesTotal() const {
  std::lock_guard lk(lock_);
  return videoFrames_.Total();
}
