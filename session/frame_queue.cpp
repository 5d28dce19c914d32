#include "session/frame_queue.h"

#include <algorithm>
#include <chrono>

bool CFrameQueueReader::WaitForFrame() {
  std::unique_lock lk(lock_);
  if (aborted_) return false;
  if (!ring_.empty()) return true;
  // One wait only: a wake-up that finds the ring empty counts as a time-out.
  // The flag is read under the lock, so an abort is never missed.
  condition_.wait_for(lk, std::chrono::milliseconds(kWaitTimeoutMs));
  return !aborted_ && !ring_.empty();
}

void CFrameQueueReader::Abort() {
  {
    std::lock_guard lk(lock_);
    aborted_ = true;
  }
  condition_.notify_all();
}

CFramePtr CFrameQueueReader::PopFrame(bool* discontinuity) {
  std::lock_guard lk(lock_);
  if (ring_.empty()) return nullptr;
  CFramePtr frame = std::move(ring_.front());
  ring_.pop_front();
  if (discontinuity != nullptr) {
    *discontinuity = frame->Discontinuity() || droppedMark_;
    droppedMark_ = false;
  }
  return frame;
}

int CFrameQueueReader::Count() {
  std::lock_guard lk(lock_);
  return static_cast<int>(ring_.size());
}

void CFrameQueueReader::Put(const CFramePtr& frame) {
  {
    std::lock_guard lk(lock_);
    if (ring_.capacity() == 0) return;
    // A full ring overwrites its oldest slot; a break in the stream must
    // not go with it, or the decoder would go on from before the break.
    if (ring_.full() && ring_.front()->Discontinuity()) droppedMark_ = true;
    ring_.push_back(frame);
  }
  condition_.notify_all();
}

void CFrameQueue::Push(const CFramePtr& frame) {
  if (!frame) return;
  // Taken only by a frame that is pushed, so a dropped frame loses no mark.
  if (discontinuity_.exchange(false, std::memory_order_relaxed)) frame->SetDiscontinuity();
  for (auto& reader : readers_) reader->Put(frame);
}

CFrameQueueReader* CFrameQueue::AttachReader() {
  readers_.push_back(std::make_unique<CFrameQueueReader>(capacity_));
  return readers_.back().get();
}

void CFrameQueue::DetachReader(CFrameQueueReader* reader) {
  std::erase_if(readers_, [reader](const std::unique_ptr<CFrameQueueReader>& r) { return r.get() == reader; });
}
