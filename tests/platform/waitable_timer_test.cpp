/*
 * Tests CWaitableTimer. Set starts periodic ticks at the given number of milliseconds, Wait blocks
 * until the next tick or returns Stopped, and Stop ends a wait in progress and every later wait. A
 * timer that was never set counts as stopped, so Wait does not block on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/waitable_timer.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
long MsSince(Clock::time_point t) {
  // Elapsed whole milliseconds on the steady clock, rounded down.
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
}  // namespace

TEST(WaitableTimerTest, FirstTickOnePeriodAfterSetThenPeriodic) {
  CWaitableTimer timer;
  const auto start = Clock::now();
  timer.Set(30);
  ASSERT_EQ(timer.Wait(), CWaitableTimer::EWaitResult::Tick);
  // 29 rather than 30 allows for the rounding down in MsSince.
  EXPECT_GE(MsSince(start), 29);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(timer.Wait(), CWaitableTimer::EWaitResult::Tick);
  // Five ticks of 30 ms: periodic, not drifting by the waiter's own work.
  EXPECT_GE(MsSince(start), 149);
  EXPECT_LT(MsSince(start), 1000);
}

TEST(WaitableTimerTest, StopEndsAWaitInProgressAndLaterWaits) {
  CWaitableTimer timer;
  timer.Set(10000);
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    timer.Stop();
  });
  const auto start = Clock::now();
  EXPECT_EQ(timer.Wait(), CWaitableTimer::EWaitResult::Stopped);
  // Far below the 10 s period, so the wait ended through Stop and not through a tick.
  EXPECT_LT(MsSince(start), 5000);
  stopper.join();
  EXPECT_EQ(timer.Wait(), CWaitableTimer::EWaitResult::Stopped);
}

TEST(WaitableTimerTest, WaitOnUnsetTimerDoesNotBlock) {
  CWaitableTimer timer;
  EXPECT_EQ(timer.Wait(), CWaitableTimer::EWaitResult::Stopped);
}
