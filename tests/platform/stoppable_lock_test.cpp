/*
 * Tests CStoppableLock, whose LockUnlessStopped waits like lock() but returns false, without the
 * lock, once its stop token is requested. Each test holds the lock on the main thread and starts a
 * waiter, which sets an atomic flag just before its call. A short sleep then gives the waiter time
 * to be inside the call before the lock is released or the stop is requested.
 */
#include "platform/stoppable_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(StoppableLockTest, WaiterGetsTheLockOnceItIsReleased) {
  CStoppableLock lock;
  std::stop_source never;
  std::atomic<bool> waiting{false}, got{false};
  lock.lock();
  std::thread waiter([&] {
    waiting = true;
    if (lock.LockUnlessStopped(never.get_token())) {
      got = true;
      lock.unlock();
    }
  });
  while (!waiting) std::this_thread::sleep_for(1ms);
  // Time for the waiter to block, so the checks below show a waiting thread, not merely a late
  // one.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got);  // still held
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(StoppableLockTest, StopEndsTheWaitWithoutTakingTheLock) {
  CStoppableLock lock;
  // Requested before the call, and while the call waits.
  for (const bool early : {true, false}) {
    std::stop_source stop;
    std::atomic<bool> waiting{false};
    std::atomic<int> result{-1};
    lock.lock();
    // early: the token is already stopped when the call begins, so the call must return at once
    // with false.
    if (early) stop.request_stop();
    std::thread waiter([&] {
      waiting = true;
      result = lock.LockUnlessStopped(stop.get_token()) ? 1 : 0;
    });
    while (!waiting) std::this_thread::sleep_for(1ms);
    if (!early) {
      std::this_thread::sleep_for(20ms);
      stop.request_stop();
    }
    waiter.join();  // returns with the lock still held here
    EXPECT_EQ(result, 0) << "early=" << early;
    lock.unlock();
    // The failed call took nothing, so the lock is free again once the main thread unlocks it.
    EXPECT_TRUE(lock.try_lock()) << "early=" << early;
    lock.unlock();
  }
}

TEST(StoppableLockTest, ExcludesOtherHolders) {
  CStoppableLock lock;
  std::stop_source never;
  int counter = 0;  // guarded by lock; ThreadSanitizer sees a race if it is not
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Even threads use plain lock/unlock through lock_guard and odd ones use the stoppable
        // call, so both paths must exclude each other.
        if (t % 2 == 0) {
          std::lock_guard lk(lock);
          ++counter;
        } else if (lock.LockUnlessStopped(never.get_token())) {
          ++counter;
          lock.unlock();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads times 2000 increments; a missed exclusion or a false refusal gives less.
  EXPECT_EQ(counter, 8000);
}
