/*
 * Serves each timer on its own jthread, which sleeps with a stop-token-aware wait and then calls
 * the callback, repeating while periodic. lock_ guards only the id map; Cancel removes the entry
 * under it and then stops and joins outside it, so a callback calling SetTimer or Cancel cannot
 * stall the join. A thread-local id lets Cancel see that it runs inside the timer's own callback.
 */
#include "platform/timer_service.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/debug_log.h"
#include "platform/thread_name.h"

struct CTimerService::Timer {
  uint32_t id = 0;
  std::jthread thread;
};

namespace {
thread_local uint32_t tCurrentTimerId = 0;

void RunTimer(std::stop_token stop, uint32_t id, uint32_t delayMs, bool periodic,
              const CTimerService::Callback& callback) {
  SetCurrentThreadName("tavrel-timer");
  tCurrentTimerId = id;
  std::mutex m;
  std::condition_variable_any cv;
  auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  for (;;) {
    {
      std::unique_lock lk(m);
      // The predicate never holds, so the wait ends at the due time or on a stop request, and only
      // the stop check leaves.
      if (cv.wait_until(lk, stop, due, [] { return false; }) || stop.stop_requested()) return;
    }
    try {
      callback(stop);
    } catch (...) {
      // Timer callbacks drop every exception.
      DebugLog(ELogLevel::Error, "timer", "callback of timer %u failed: %s", id, CurrentExceptionText());
    }
    if (!periodic || stop.stop_requested()) return;
    due += std::chrono::milliseconds(delayMs);
    const auto now = std::chrono::steady_clock::now();
    // Example: period 30 ms, callback ending at 100 ms: due goes from 60 to 100, so the next call
    // is immediate and later ones follow at 130 and 160.
    if (due < now) due = now;  // a slow callback does not cause a burst of catch-up ticks
  }
}
}  // namespace

CTimerService& CTimerService::Instance() {
  static CTimerService service;
  return service;
}

CTimerService::~CTimerService() {
  std::vector<uint32_t> ids;
  {
    std::lock_guard lk(lock_);
    for (auto& [id, t] : timers_) ids.push_back(id);
  }
  // Cancel takes lock_ itself, so the ids are gathered first.
  for (auto id : ids) Cancel(id);
}

uint32_t CTimerService::SetTimer(uint32_t delayMs, uint32_t /*resolutionMs*/, bool periodic, Callback callback) {
  if (periodic && delayMs == 0) delayMs = 1;
  auto timer = std::make_shared<Timer>();
  // Held over starting the thread and inserting it, so a Cancel from an immediate callback waits
  // until the entry exists.
  std::lock_guard lk(lock_);
  uint32_t id = nextId_++;
  // Skips 0 after the counter wraps, because 0 means no timer to CurrentTimerId.
  if (id == 0) id = nextId_++;
  timer->id = id;
  timer->thread = std::jthread(
      [id, delayMs, periodic, cb = std::move(callback)](std::stop_token st) { RunTimer(st, id, delayMs, periodic, cb); });
  timers_[id] = timer;
  return id;
}

void CTimerService::Cancel(uint32_t id) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lk(lock_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    timer = it->second;
    timers_.erase(it);
  }
  timer->thread.request_stop();
  if (tCurrentTimerId == id) {
    // Cancelled from its own callback: the thread ends once the callback returns.
    timer->thread.detach();
  } else {
    timer->thread.join();
  }
}

uint32_t CTimerService::CurrentTimerId() { return tCurrentTimerId; }
