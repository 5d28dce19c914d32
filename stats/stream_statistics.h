#pragma once
#include <cstdint>
#include <deque>
#include <mutex>

#include "stats/rate_counter.h"

// Per-session counters written by the channels' workers and read by the
// overlay on the UI thread. A small lock keeps readers from seeing a counter
// or the arrival queue half-changed; it is held only for a few instructions.
class CStreamStatistics {
 public:
  struct Snapshot {
    CRateCounter videoFrames{true};
    CRateCounter videoFrameBytes{false};
    CRateCounter audioFrames{true};
    CRateCounter audioSamples{false};
    CRateCounter decodeDelay{false};
    int32_t pendingArrivals = 0;
    int32_t framesSinceKeyFrame = 0;
    int32_t gopLength = 0;
    int32_t badFrames = 0;
  };

  static constexpr size_t kMaxPendingArrivals = 1000;

  CStreamStatistics() = default;
  virtual ~CStreamStatistics() = default;

  void Reset();
  void AddVideoFrame(int32_t bytes, bool keyFrame);
  void AddDecodedImage();
  void AddBadFrame();
  void AddAudioFrame(int32_t samples);
  // Milliseconds since the oldest pending arrival (removed); 0 when none.
  uint32_t TakeArrival();

  Snapshot Read() const;
  Snapshot ReadAt(uint32_t nowMs) const;  // with the clock's value given (tests)
  int32_t VideoFramesTotal() const;

 private:
  uint32_t TakeArrivalLocked(uint32_t now);

  // Guarded by lock_: every field below.
  mutable std::mutex lock_;
  CRateCounter videoFrames_{true};
  CRateCounter videoFrameBytes_{false};
  CRateCounter audioFrames_{true};
  CRateCounter audioSamples_{false};
  std::deque<uint32_t> pendingArrivals_;
  CRateCounter decodeDelay_{false};
  int32_t framesSinceKeyFrame_ = 0;
  int32_t gopLength_ = 0;
  int32_t badFrames_ = 0;
};
