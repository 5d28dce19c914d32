#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One event for the host, as it is fired through the connection point.
struct CControlEvent {
  enum class EKind { StatusChanged, PictureSizeChanged, RecordingStopped };
  EKind kind = EKind::StatusChanged;
  std::string text;  // the status, or why the recording stopped
  int32_t width = 0, height = 0;
  bool operator==(const CControlEvent&) const = default;
};

// Events on their way from the threads that notice them (receivers, the
// video worker, the recorder) to the control's own thread, which takes them
// in the order they were posted. Post and the Note* calls are for any
// thread; they never wait on the taker. The wake function is called outside
// the lock after a post that found the queue empty.
class CControlEventQueue {
 public:
  // A host that never pumps would otherwise gather status changes for ever:
  // beyond this many, the oldest waiting event is dropped.
  static constexpr size_t kMaxPending = 256;

  explicit CControlEventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  CControlEventQueue(const CControlEventQueue&) = delete;
  CControlEventQueue& operator=(const CControlEventQueue&) = delete;

  void Post(CControlEvent event);
  // The status changed: read is called under the queue's lock, so the last
  // of several racing notes posts the newest text. Posted only when it
  // differs from the text posted last.
  void NoteStatus(const std::function<std::string()>& read);
  // A picture's size: posted only when it differs from the last picture's.
  void NotePictureSize(int32_t width, int32_t height);
  // The session ended: the next picture's size is news again.
  void ForgetPictureSize();

  // Everything posted so far, oldest first.
  std::vector<CControlEvent> Take();
  // Waits up to waitMs for an event (or returns at once when there is one);
  // true when one is waiting.
  bool WaitFor(int waitMs);

 private:
  template <typename Fn>
  void PostIf(Fn&& make);

  const std::function<void()> wake_;
  std::mutex lock_;
  std::condition_variable posted_;
  // Guarded by lock_.
  std::vector<CControlEvent> pending_;
  std::string lastStatus_;
  int32_t lastWidth_ = 0, lastHeight_ = 0;
};
