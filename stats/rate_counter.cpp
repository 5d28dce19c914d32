#include "stats/rate_counter.h"

#include "platform/clock.h"

void CRateCounter::Update(int32_t amount) { UpdateAt(amount, timed_ ? TimeGetTime() : 0); }

void CRateCounter::UpdateAt(int32_t amount, uint32_t nowMs) {
  // Wrapping adds: a long session must not overflow into undefined behaviour.
  total_ = static_cast<int32_t>(static_cast<uint32_t>(total_) + static_cast<uint32_t>(amount));
  ++count_;
  double rate = 0;
  if (timed_) {
    if (windowStart_ == 0) {
      windowStart_ = nowMs == 0 ? 1 : nowMs;
      return;
    }
    windowAmount_ += amount;
    const double elapsed = static_cast<uint32_t>(nowMs - windowStart_) * 0.001;
    if (elapsed < 1.0) return;
    rate = windowAmount_ / elapsed;
    windowAmount_ = 0;
    windowStart_ = nowMs == 0 ? 1 : nowMs;
  } else {
    rate = amount;
  }
  ++rateValues_;
  act_ = rate;
  if (!(rate > min_)) min_ = rate;
  if (!(rate < max_)) max_ = rate;
  rateSum_ += rate;
  mean_ = rateSum_ / rateValues_;
}

void CRateCounter::Reset() { *this = CRateCounter(timed_); }
