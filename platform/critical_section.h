#pragma once
#include <chrono>
#include <mutex>
#include <thread>

// Enters the lock unless `stop` is requested first: a timer callback that
// needs a lock its canceller may hold must not wait for it unconditionally.
// (Polls try_lock: timed lock calls are invisible to ThreadSanitizer.)
template <typename StopToken>
bool LockUnlessStopped(std::mutex& lock, const StopToken& stop) {
  while (!lock.try_lock()) {
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
