/*
 * Tests TimeGetTime and CTimerService, which runs callbacks after a delay, once or periodically,
 * and passes each one a stop token. The tests cover the timing of one-shot and periodic timers,
 * distinct ids, and the fact that cancelling an unknown id does nothing. They also cover three
 * cancellation rules: Cancel waits for a running callback, a callback may cancel itself, and a
 * callback waiting for a lock the canceller holds is released through its token.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/stoppable_lock.h"
#include "platform/timer_service.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
}  // namespace

TEST(ClockTest, CountsMillisecondsOfTheMonotonicClockModulo2To32) {
  const uint32_t a = TimeGetTime();
  std::this_thread::sleep_for(50ms);
  const uint32_t elapsed = TimeGetTime() - a;
  // 45 rather than 50 allows for clock granularity; the upper bound catches a counter that runs
  // far too fast.
  EXPECT_GE(elapsed, 45u);
  EXPECT_LT(elapsed, 1000u);
  // The low 32 bits of the monotonic milliseconds, so that it wraps where
  // its users expect (the counters are tested across the wrap in stats/).
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds times 1000 plus nanoseconds divided by 10^6; for example, 12 s and 345678901 ns
  // give 12345.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The unsigned subtraction stays right across the 2^32 wrap, and 5 ms is slack between the two
  // reads.
  EXPECT_LE(static_cast<uint32_t>(TimeGetTime() - static_cast<uint32_t>(ms)), 5u);
}

TEST(TimerServiceTest, OneShotFiresOnceAfterItsDelay) {
  CTimerService service;
  std::atomic<int> calls{0};
  std::atomic<long> firedAfterMs{0};
  const auto start = Clock::now();
  const uint32_t id = service.SetTimer(100, 100, false, [&](std::stop_token) {
    firedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ++calls;
  });
  // 0 never names a timer; a later test uses it to mean "not yet known".
  EXPECT_NE(id, 0u);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(calls, 1);
  EXPECT_GE(firedAfterMs, 95);
  // Cancelling a timer that has already fired is accepted.
  service.Cancel(id);
}

TEST(TimerServiceTest, PeriodicTicksUntilCancelledAndNeverAfter) {
  CTimerService service;
  std::atomic<int> calls{0};
  const uint32_t id = service.SetTimer(20, 20, true, [&](std::stop_token) { ++calls; });
  std::this_thread::sleep_for(250ms);
  service.Cancel(id);
  // About 12 ticks fit in 250 ms at 20 ms; at least 5 leaves room for scheduling delays.
  const int atCancel = calls;
  EXPECT_GE(atCancel, 5);
  std::this_thread::sleep_for(100ms);
  // No tick runs after Cancel returns, so the count stays frozen.
  EXPECT_EQ(calls, atCancel);
}

TEST(TimerServiceTest, IdsAreDistinctAndUnknownIdsAreIgnored) {
  CTimerService service;
  const uint32_t a = service.SetTimer(10000, 100, false, [](std::stop_token) {});
  const uint32_t b = service.SetTimer(10000, 100, false, [](std::stop_token) {});
  EXPECT_NE(a, b);
  service.Cancel(a);
  // A second cancel of the same id and a cancel of an unknown id both do nothing.
  service.Cancel(a);
  service.Cancel(987654);
  service.Cancel(b);
}

TEST(TimerServiceTest, CancelWaitsForRunningCallback) {
  CTimerService service;
  std::atomic<bool> entered{false}, finished{false};
  const uint32_t id = service.SetTimer(10, 10, false, [&](std::stop_token) {
    entered = true;
    std::this_thread::sleep_for(150ms);
    finished = true;
  });
  while (!entered) std::this_thread::sleep_for(1ms);
  service.Cancel(id);
  EXPECT_TRUE(finished);  // Cancel returned only after the callback ended
}

TEST(TimerServiceTest, CancelFromOwnCallbackStopsFurtherTicks) {
  CTimerService service;
  std::atomic<int> calls{0};
  std::atomic<uint32_t> id{0};
  std::atomic<bool> idSeenInside{false};
  id = service.SetTimer(10, 10, true, [&](std::stop_token stop) {
    while (id == 0) std::this_thread::yield();
    idSeenInside = CTimerService::CurrentTimerId() == id;
    ++calls;
    // Cancel from inside the callback must not wait for the callback itself; it requests the stop
    // seen below and ends later ticks.
    service.Cancel(id);
    EXPECT_TRUE(stop.stop_requested());
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(idSeenInside);
  // On a thread that is not running a callback, CurrentTimerId gives 0.
  EXPECT_EQ(CTimerService::CurrentTimerId(), 0u);
}

TEST(TimerServiceTest, CallbackWaitingForCancellersLockGivesUp) {
  // The canceller holds a lock the callback needs: the callback sees the
  // cancel through its stop token instead of waiting for ever.
  CTimerService service;
  CStoppableLock lock;
  std::atomic<bool> entered{false}, gotLock{false};
  std::unique_lock held(lock);  // before the timer can fire, however late this thread runs
  const uint32_t id = service.SetTimer(10, 10, false, [&](std::stop_token stop) {
    entered = true;
    // Returns false once Cancel requests the stop, which lets the Cancel below, waiting for this
    // callback, return.
    if (!lock.LockUnlessStopped(stop)) return;
    gotLock = true;
    lock.unlock();
  });
  while (!entered) std::this_thread::sleep_for(1ms);
  service.Cancel(id);
  EXPECT_FALSE(gotLock);
}
