/*
 * Accumulates one quantity: each update adds to the total and count, then yields a rate value for
 * act, min, max and mean.
 */
#include "stats/rate_counter.h"

#include <algorithm>

#include "platform/clock.h"

void CRateCounter::Update(int32_t amount) { UpdateAt(amount, timed_ ? TimeGetTime() : 0); }

void CRateCounter::UpdateAt(int32_t amount, uint32_t nowMs) {
  // Wrapping adds: a long session must not overflow into undefined behaviour.
  total_ = static_cast<int32_t>(static_cast<uint32_t>(total_) + static_cast<uint32_t>(amount));
  ++count_;
  double rate = 0;
  if (timed_) {
    lastUpdate_ = nowMs;
    if (windowStart_ == 0) {
      // The first timed update only opens a window: its amount counts in the total but in no rate.
      // A clock of 0 is stored as 1, because 0 means no window.
      windowStart_ = nowMs == 0 ? 1 : nowMs;
      return;
    }
    windowAmount_ += amount;
    const double elapsed = static_cast<uint32_t>(nowMs - windowStart_) * 0.001;
    if (elapsed < 1.0) return;
    rate = windowAmount_ / elapsed;
    lastWindowMs_ = static_cast<uint32_t>(nowMs - windowStart_);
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

CRateCounter CRateCounter::AsOf(uint32_t nowMs) const {
  CRateCounter copy(*this);
  if (!timed_ || windowStart_ == 0) return copy;
  // Example: a last window of 2000 ms gives an idle limit of 3000 ms; a last window of 1000 ms
  // gives 1500.
  const uint32_t idle = std::max(kIdleMs, lastWindowMs_ + lastWindowMs_ / 2);
  if (static_cast<uint32_t>(nowMs - lastUpdate_) >= idle) copy.act_ = 0;
  return copy;
}
