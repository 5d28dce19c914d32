#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Periodic auto-reset timer that one thread waits on once per tick. The first
// tick is due one period after Set; Stop wakes the waiter for good.
class CWaitableTimer {
 public:
  enum class EWaitResult { Tick, Stopped };

  void Set(uint32_t periodMs);
  EWaitResult Wait();
  void Stop();

 private:
  // Guarded by lock_: every field below.
  std::mutex lock_;
  std::condition_variable cv_;  // notified by Set and Stop
  std::chrono::steady_clock::time_point due_{};
  std::chrono::milliseconds period_{0};
  bool set_ = false;
  bool stopped_ = false;
};
