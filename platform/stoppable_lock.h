#pragma once
#include <condition_variable>
#include <mutex>
#include <stop_token>

// A plain (non-recursive) lock whose waiter can also be woken by a stop
// request: a timer callback that needs a lock its canceller holds gives up as
// soon as the cancel is seen, instead of the two waiting for each other.
// Lockable, so std::lock_guard and std::unique_lock work with it.
class CStoppableLock {
 public:
  CStoppableLock() = default;
  CStoppableLock(const CStoppableLock&) = delete;
  CStoppableLock& operator=(const CStoppableLock&) = delete;

  void lock() {
    std::unique_lock lk(state_);
    free_.wait(lk, [this] { return !held_; });
    held_ = true;
  }

  bool try_lock() {
    std::lock_guard lk(state_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard lk(state_);
      held_ = false;
    }
    free_.notify_all();
  }

  // Takes the lock, or returns false as soon as stop is requested (also when
  // it already is), without taking it.
  bool LockUnlessStopped(std::stop_token stop) {
    std::unique_lock lk(state_);
    if (!free_.wait(lk, stop, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

 private:
  std::mutex state_;  // guards held_
  // Notified when the lock is released; the stop token's own callback wakes
  // a LockUnlessStopped wait.
  std::condition_variable_any free_;
  bool held_ = false;
};
