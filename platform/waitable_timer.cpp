/*
 * Keeps an absolute due time that Wait sleeps until and then advances by one period. Set restarts
 * the schedule from now, and Stop ends every wait.
 */
#include "platform/waitable_timer.h"

void CWaitableTimer::Set(uint32_t periodMs) {
  std::lock_guard lk(lock_);
  period_ = std::chrono::milliseconds(periodMs == 0 ? 1 : periodMs);
  due_ = std::chrono::steady_clock::now() + period_;
  set_ = true;
  stopped_ = false;
  cv_.notify_all();
}

CWaitableTimer::EWaitResult CWaitableTimer::Wait() {
  std::unique_lock lk(lock_);
  for (;;) {
    if (stopped_ || !set_) return EWaitResult::Stopped;
    if (cv_.wait_until(lk, due_, [this] { return stopped_; })) return EWaitResult::Stopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due_) {
      due_ += period_;
      // Example: period 10, due 100, woken at 135: due becomes 110, still past, so 145, and one
      // tick is returned.
      if (due_ <= now) due_ = now + period_;  // missed ticks collapse into one, as with an auto-reset timer
      return EWaitResult::Tick;
    }
  }
}

void CWaitableTimer::Stop() {
  std::lock_guard lk(lock_);
  stopped_ = true;
  cv_.notify_all();
}
