/*
 * Runs one channel's worker thread. Start opens the optional stream dump, attaches a reader to the
 * frame queue and launches WorkerLoop. Stop clears running_, aborts the reader's wait and joins
 * before it resets the codec and fill and detaches the reader. The worker waits for each frame,
 * records the queue fill and the codec, lets the dump drop or replace the frame, then hands it to
 * ProcessFrame. The codec name is kept under codecLock_ so any thread can read it.
 */
#include "video/processing_thread.h"

#include "platform/debug_log.h"
#include "platform/thread_name.h"
#include "video/stream_dump.h"

// For example "video/H264" gives "H264", and "H264" with no slash comes back unchanged.
std::string CodecFromMediaType(const std::string& mediaType) {
  const auto slash = mediaType.find('/');
  return slash == std::string::npos ? mediaType : mediaType.substr(slash + 1);
}

CProcessingThread::CProcessingThread(EThreadPriority priority, CFrameQueue* queue, CStreamStatistics* statistics,
                                     uint32_t dumpBufferSize, std::string dumpFileBase, int32_t dumpMode)
    : priority_(priority),
      queue_(queue),
      statistics_(statistics),
      dumpBufferSize_(dumpBufferSize),
      dumpFileBase_(std::move(dumpFileBase)),
      dumpMode_(dumpMode) {}

CProcessingThread::~CProcessingThread() { CProcessingThread::Stop(); }

void CProcessingThread::Start() {
  // Starting again while the worker runs, or with no queue, does nothing.
  if (thread_.joinable() || queue_ == nullptr) return;
  if (!dumpFileBase_.empty()) dump_ = CStreamDump::Create(dumpFileBase_, dumpMode_, dumpBufferSize_);
  reader_ = queue_->AttachReader();
  // Set before the thread exists, so the loop's first check already sees true.
  running_.store(true, std::memory_order_release);
  const char* name = WorkerName();
  thread_ = std::thread([this, name] { WorkerLoop(name); });
}

void CProcessingThread::Stop() {
  // After the join: a worker still inside a frame would publish them again.
  StopWorker();
  SetCodec(std::string());
  fill_.store(0, std::memory_order_relaxed);
  // The reader is detached only here, after the join, because the worker uses it until it ends.
  if (reader_ != nullptr && queue_ != nullptr) queue_->DetachReader(reader_);
  reader_ = nullptr;
  dump_.reset();
}

void CProcessingThread::StopWorker() {
  running_.store(false, std::memory_order_release);
  // Wakes a worker waiting for a frame now instead of at its next time-out.
  if (reader_ != nullptr) reader_->Abort();
  if (thread_.joinable()) thread_.join();
}

std::string CProcessingThread::Codec() const {
  std::lock_guard lk(codecLock_);
  return codec_;
}

void CProcessingThread::SetCodec(std::string codec) {
  std::lock_guard lk(codecLock_);
  if (codec_ != codec) codec_ = std::move(codec);
}

void CProcessingThread::WorkerLoop(const char* name) {
  SetCurrentThreadName(name);
  SetCurrentThreadPriority(priority_);
  uint32_t frameNumber = 0;
  try {
    while (running_.load(std::memory_order_acquire)) {
      // False after a time-out or an Abort; the loop goes back to check running_, so Stop ends it
      // promptly.
      if (!reader_->WaitForFrame()) continue;
      bool discontinuity = false;
      CFramePtr frame = reader_->PopFrame(&discontinuity);
      // The fill is stored after each pop, even when the pop gave no frame.
      fill_.store(reader_->Count(), std::memory_order_relaxed);
      if (!frame) continue;
      if (discontinuity) OnDiscontinuity();
      std::string codec = CodecFromMediaType(frame->MediaType());
      SetCodec(codec);
      const uint8_t* data = frame->Data();
      uint32_t size = static_cast<uint32_t>(frame->Size());
      // The dump may swap data and size for its own. A dropped frame does not advance frameNumber,
      // so numbers count only the frames that were processed.
      if (dump_ && dump_->Apply(codec, frameNumber, &data, &size) == CStreamDump::EAction::Drop) continue;
      ProcessFrame(data, size, std::move(codec), frame->Timestamp());
      ++frameNumber;
    }
  } catch (...) {
    // A failing channel goes quiet until Stop.
    DebugLog(ELogLevel::Error, name, "worker ended: %s", CurrentExceptionText());
  }
}
