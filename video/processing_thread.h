#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread_priority.h"
#include "session/connection_status.h"
#include "session/frame_queue.h"
#include "stats/stream_statistics.h"

class CStreamDump;

// Worker base of the media channels: takes the frames of its own reader of
// the medium's queue in arrival order and hands each to ProcessFrame.
class CProcessingThread {
 public:
  CProcessingThread(EThreadPriority priority, CFrameQueue* queue, CStreamStatistics* statistics,
                    uint32_t dumpBufferSize, std::string dumpFileBase, int32_t dumpMode);
  // Derived channels stop their worker in their own destructor: the base can
  // only stop it after the derived part (and its ProcessFrame) is gone.
  virtual ~CProcessingThread();
  CProcessingThread(const CProcessingThread&) = delete;
  CProcessingThread& operator=(const CProcessingThread&) = delete;

  // Where the channel says what keeps it from showing pictures (not owned;
  // may be null). Before Start.
  virtual void SetConnectionStatus(CConnectionStatus* /*status*/) {}

  virtual void Start();
  // Ends the worker (at once, or after the frame in progress) and detaches
  // the reader. Safe on a stopped channel.
  virtual void Stop();

  // Safe to read from any thread.
  std::string Codec() const;
  int32_t Fill() const { return fill_.load(std::memory_order_relaxed); }
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }

 protected:
  // On the worker thread only; data is valid during the call.
  virtual void ProcessFrame(const uint8_t* data, uint32_t size, std::string codec, int64_t timestamp) = 0;

  // On the worker thread, before the first frame after a break in the
  // stream (a new connection) is processed, or dropped by the stream dump.
  virtual void OnDiscontinuity() {}

  // The worker thread's name (at most 15 characters), asked for at Start.
  virtual const char* WorkerName() const { return "tavrel-worker"; }

  CFrameQueue* Queue() const { return queue_; }
  CStreamStatistics* Statistics() const { return statistics_; }

 private:
  void StopWorker();
  void WorkerLoop(const char* name);
  void SetCodec(std::string codec);

  // Fixed at construction.
  const EThreadPriority priority_;
  CFrameQueue* const queue_;
  CStreamStatistics* const statistics_;
  const uint32_t dumpBufferSize_;
  const std::string dumpFileBase_;
  const int32_t dumpMode_;

  // Owner's thread (Start, Stop); the worker uses reader_ and dump_ between
  // the two, and Stop touches them only after the join.
  std::thread thread_;
  CFrameQueueReader* reader_ = nullptr;
  std::unique_ptr<CStreamDump> dump_;

  // Guarded by codecLock_.
  mutable std::mutex codecLock_;
  std::string codec_;

  // Atomic: written by the worker (running_ also by Start and Stop), read by any thread.
  std::atomic<bool> running_{false};
  std::atomic<int32_t> fill_{0};
};

// The codec name of a media type: the text after its first "/", or all of it.
std::string CodecFromMediaType(const std::string& mediaType);
