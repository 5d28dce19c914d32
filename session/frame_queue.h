#pragma once
#include <atomic>
#include <boost/circular_buffer.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "session/frame.h"

// One consumer's bounded ring of a queue. The producer never waits: a full
// ring drops its oldest frame.
class CFrameQueueReader {
 public:
  static constexpr int kWaitTimeoutMs = 200;

  explicit CFrameQueueReader(size_t capacity) : ring_(capacity) {}

  // True when at least one frame waits; otherwise waits once, at most
  // 200 ms. False at once, and from then on, after Abort.
  bool WaitForFrame();
  // Ends a wait in progress and every later one: the consumer is stopping.
  // Any thread.
  void Abort();
  // The oldest waiting frame, removed from the ring; null when none waits.
  // *discontinuity (when given) says whether the stream breaks before it:
  // the frame's own mark, or that of a frame the full ring dropped.
  CFramePtr PopFrame(bool* discontinuity = nullptr);
  int Count();

  // Producer side, used by CFrameQueue::Push.
  void Put(const CFramePtr& frame);

 private:
  std::mutex lock_;
  std::condition_variable condition_;
  // Guarded by lock_.
  boost::circular_buffer<CFramePtr> ring_;
  bool aborted_ = false;
  bool droppedMark_ = false;  // a dropped frame carried a discontinuity mark
};

// The queue of one medium: every attached reader gets every pushed frame, as
// the same shared object.
class CFrameQueue {
 public:
  explicit CFrameQueue(size_t capacity) : capacity_(capacity) {}
  virtual ~CFrameQueue() = default;
  CFrameQueue(const CFrameQueue&) = delete;
  CFrameQueue& operator=(const CFrameQueue&) = delete;

  // Hands frame to every reader; the first push after MarkDiscontinuity
  // marks it first. The producer's thread.
  void Push(const CFramePtr& frame);
  // The stream breaks here: the next frame pushed is marked. Any thread.
  void MarkDiscontinuity() { discontinuity_.store(true, std::memory_order_relaxed); }
  // Attach and detach must not overlap a Push: the session's start and stop
  // order guarantees that.
  CFrameQueueReader* AttachReader();
  void DetachReader(CFrameQueueReader* reader);

  size_t Capacity() const { return capacity_; }
  size_t ReaderCount() const { return readers_.size(); }

 private:
  const size_t capacity_;
  // The session's order guards it, not a lock: changed only while no
  // producer pushes, read by the producer's thread.
  std::vector<std::unique_ptr<CFrameQueueReader>> readers_;

  // Atomic: set by the receiver's thread, taken by the producer's.
  std::atomic<bool> discontinuity_{false};
};
