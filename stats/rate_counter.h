#pragma once
#include <cstdint>
#include <limits>

// One measured quantity. Timed counters turn amounts into per-second rates
// over windows of at least one second; untimed counters take each amount as
// a rate value. Not thread-safe: CStreamStatistics guards its counters.
class CRateCounter {
 public:
  static constexpr double kUnsetMin = std::numeric_limits<double>::max();
  static constexpr uint32_t kIdleMs = 1500;

  explicit CRateCounter(bool timed) : timed_(timed) {}

  void Update(int32_t amount);
  // Same as Update, with the clock value supplied (tests, and one clock read
  // per call for several counters).
  void UpdateAt(int32_t amount, uint32_t nowMs);
  void Reset();
  // A copy as the clock reads nowMs: a timed counter that has not been
  // updated for kIdleMs, or one and a half of its last window when that is
  // longer, reads an act of 0 instead of the last rate it measured.
  CRateCounter AsOf(uint32_t nowMs) const;

  int32_t Count() const { return count_; }
  int32_t Total() const { return total_; }
  double Act() const { return act_; }
  double Min() const { return min_; }
  double Max() const { return max_; }
  double Mean() const { return mean_; }
  bool Timed() const { return timed_; }

 private:
  int32_t count_ = 0;
  int32_t total_ = 0;
  double act_ = 0;
  double min_ = kUnsetMin;
  double max_ = 0;
  double mean_ = 0;
  bool timed_;
  uint32_t windowStart_ = 0;
  int32_t windowAmount_ = 0;
  uint32_t lastUpdate_ = 0;  // clock of the last update (timed)
  uint32_t lastWindowMs_ = 0;
  int32_t rateValues_ = 0;
  double rateSum_ = 0;
};
