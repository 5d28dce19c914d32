#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_map>

// One-shot and periodic timers, each served by a thread of its own so that a
// slow callback (a reconnect, a session restart) never delays another timer.
//
// The callback gets a stop token that turns true as soon as its timer is
// cancelled: a callback that waits for a lock the canceller holds must also
// wake on it (CStoppableLock), or the two wait for each other.
class CTimerService {
 public:
  using Callback = std::function<void(std::stop_token)>;

  static CTimerService& Instance();

  CTimerService() = default;
  ~CTimerService();
  CTimerService(const CTimerService&) = delete;
  CTimerService& operator=(const CTimerService&) = delete;

  // Returns a non-zero id. The resolution is accepted for the callers' sake;
  // the service is always at least that precise.
  uint32_t SetTimer(uint32_t delayMs, uint32_t resolutionMs, bool periodic, Callback callback);

  // After Cancel returns, no callback of the timer runs or will start, except
  // when Cancel is called from that timer's own callback (which then finishes
  // on its own). Unknown or already cancelled ids are ignored.
  void Cancel(uint32_t id);

  // The id of the timer whose callback the calling thread runs; 0 elsewhere.
  static uint32_t CurrentTimerId();

 private:
  struct Timer;
  // Guarded by lock_, held only to look a timer up; never while a callback
  // is waited for.
  std::mutex lock_;
  std::unordered_map<uint32_t, std::shared_ptr<Timer>> timers_;
  uint32_t nextId_ = 1;
};
