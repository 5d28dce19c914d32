/*
 * Every post goes through PostIf, which runs its maker under the lock, so checking for a duplicate
 * and queueing happen as one step. Events reach the taker through Take, and WaitFor blocks on the
 * same lock. Post always queues its event. NoteStatus and NotePictureSize queue only when the
 * value changed. A post wakes both WaitFor and the wake callback, but the callback runs only when
 * the queue was empty before the post. So a taker that drains the whole queue with Take hears of
 * each batch once.
 */
#include "control/module/control_event_queue.h"

#include <chrono>
#include <utility>

// Deduplication and posting share one lock, so that two threads' changes
// reach the host in the order they were noted.
template <typename Fn>
void CControlEventQueue::PostIf(Fn&& make) {
  // wake is decided under the lock but the callback is called after it is released, so the
  // callback may itself call Take or WaitFor without deadlocking.
  bool wake = false;
  {
    std::lock_guard lk(lock_);
    std::optional<CControlEvent> event = make();
    // A maker that declines, for a duplicate value, posts nothing and wakes nobody.
    if (!event) return;
    wake = pending_.empty();
    // When 256 events are already waiting, the 257th erases the oldest first, so the queue never
    // holds more than kMaxPending.
    if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
    pending_.push_back(std::move(*event));
  }
  posted_.notify_all();
  if (wake && wake_) wake_();
}

void CControlEventQueue::Post(CControlEvent event) {
  PostIf([&] { return std::optional<CControlEvent>(std::move(event)); });
}

void CControlEventQueue::NoteStatus(const std::function<std::string()>& read) {
  PostIf([&]() -> std::optional<CControlEvent> {
    // read runs while lock_ is held, and std::mutex is not recursive, so read must not call back
    // into this queue.
    std::string text = read();
    if (text == lastStatus_) return std::nullopt;
    lastStatus_ = text;
    return CControlEvent{CControlEvent::EKind::StatusChanged, std::move(text)};
  });
}

void CControlEventQueue::NotePictureSize(int32_t width, int32_t height) {
  PostIf([&]() -> std::optional<CControlEvent> {
    if (width == lastWidth_ && height == lastHeight_) return std::nullopt;
    lastWidth_ = width;
    lastHeight_ = height;
    return CControlEvent{CControlEvent::EKind::PictureSizeChanged, {}, width, height};
  });
}

void CControlEventQueue::ForgetPictureSize() {
  std::lock_guard lk(lock_);
  lastWidth_ = lastHeight_ = 0;
}

std::vector<CControlEvent> CControlEventQueue::Take() {
  std::lock_guard lk(lock_);
  return std::exchange(pending_, {});
}

bool CControlEventQueue::WaitFor(int waitMs) {
  std::unique_lock lk(lock_);
  // A zero or negative waitMs only checks for a waiting event. The predicate also guards against
  // spurious wakeups.
  return posted_.wait_for(lk, std::chrono::milliseconds(waitMs > 0 ? waitMs : 0), [&] { return !pending_.empty(); });
}
