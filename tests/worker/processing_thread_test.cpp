/*
 * Tests CProcessingThread through RecordingChannel, a subclass whose ProcessFrame records each
 * frame's timestamp and codec and can block on a condition variable. A test can therefore hold the
 * worker inside one frame while more frames pile up in the CFrameQueue. PushFrame feeds the queue,
 * and Start and Stop are checked to add and remove one queue reader. The cases cover codec names,
 * order, overwriting, Fill, Stop timing and a throwing ProcessFrame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "video/processing_thread.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RecordingChannel : public CProcessingThread {
 public:
  // Only the priority and the queue are given; the other arguments are null, zero or empty.
  explicit RecordingChannel(CFrameQueue* queue) : CProcessingThread(EThreadPriority::AboveNormal, queue, nullptr, 0, "", 0) {}
  // Stop runs here, before lock_, cv_ and seen_ are destroyed, so a running worker never calls
  // ProcessFrame on a half-destroyed object.
  ~RecordingChannel() override { Stop(); }

  // ProcessFrame holds every frame from the nth on (0: none held).
  void HoldFrom(size_t n) {
    std::lock_guard lk(lock_);
    holdFrom_ = n;
    // Wakes a worker waiting in ProcessFrame so it rechecks with the new value; HoldFrom(0)
    // releases it for good.
    cv_.notify_all();
  }
  std::vector<int64_t> Seen() {
    std::lock_guard lk(lock_);
    return seen_;
  }
  std::string LastCodec() {
    std::lock_guard lk(lock_);
    return lastCodec_;
  }
  // Polls every 5 ms, 200 times, so it gives up after about one second.
  bool WaitForCount(size_t n) {
    for (int i = 0; i < 200; ++i) {
      if (Seen().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::atomic<bool> throwNext{false};

 protected:
  void ProcessFrame(const uint8_t*, uint32_t, std::string codec, int64_t timestamp) override {
    // Thrown before the lock is taken and before anything is recorded, so a frame that throws
    // never shows in Seen.
    if (throwNext) throw std::runtime_error("decoder exploded");
    std::unique_lock lk(lock_);
    seen_.push_back(timestamp);
    lastCodec_ = std::move(codec);
    // The frame is recorded before the wait, so Seen counts a held frame: with holdFrom_ 1, frame
    // 0 makes seen_.size() 1, 1 < 1 fails and the worker blocks.
    cv_.wait(lk, [this] { return holdFrom_ == 0 || seen_.size() < holdFrom_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  size_t holdFrom_ = 0;
  std::vector<int64_t> seen_;
  std::string lastCodec_;
};

void PushFrame(CFrameQueue& q, const std::string& type, int64_t ts) {
  auto f = std::make_shared<CFrame>();
  f->Init(type, ts, 1);
  const uint8_t b = 0;
  f->Append(&b, 1);
  q.Push(f);
}
}  // namespace

TEST(ProcessingThreadTest, CodecNameFromMediaType) {
  struct Case {
    const char* mediaType;
    const char* codec;
  };
  // The codec is everything after the first slash, or the whole string when there is none: a/b/c
  // gives b/c.
  for (const Case c : {Case{"video/h264", "h264"}, Case{"video/mp4v-es", "mp4v-es"}, Case{"image/x-raw", "x-raw"},
                       Case{"h264", "h264"}, Case{"", ""}, Case{"a/b/c", "b/c"}}) {
    EXPECT_EQ(CodecFromMediaType(c.mediaType), c.codec) << c.mediaType;
  }
}

TEST(ProcessingThreadTest, WorkerSeesFramesInOrderAndPublishesCodecAndFill) {
  CFrameQueue queue(20);
  RecordingChannel channel(&queue);
  PushFrame(queue, "video/jpeg", -1);  // before Start: no reader, never seen
  channel.Start();
  EXPECT_EQ(queue.ReaderCount(), 1u);
  for (int i = 0; i < 5; ++i) PushFrame(queue, "video/h264", i);
  ASSERT_TRUE(channel.WaitForCount(5));
  EXPECT_EQ(channel.Seen(), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(channel.Codec(), "h264");
  EXPECT_EQ(channel.LastCodec(), "h264");
  EXPECT_EQ(channel.Fill(), 0);
}

TEST(ProcessingThreadTest, FullReaderOverwritesOldestWhileWorkerIsBusy) {
  CFrameQueue queue(20);
  RecordingChannel channel(&queue);
  channel.HoldFrom(1);
  channel.Start();
  PushFrame(queue, "video/h264", 0);
  ASSERT_TRUE(channel.WaitForCount(1));  // worker now held inside frame 0
  // Thirty frames go to a queue of 20 while the worker is held, so frames 1 to 10 are overwritten
  // and 11 to 30 remain, 21 seen in all.
  for (int i = 1; i <= 30; ++i) PushFrame(queue, "video/h264", i);
  channel.HoldFrom(0);
  ASSERT_TRUE(channel.WaitForCount(21));
  std::vector<int64_t> expected{0};
  for (int i = 11; i <= 30; ++i) expected.push_back(i);
  EXPECT_EQ(channel.Seen(), expected);
}

TEST(ProcessingThreadTest, FillIsWhatWasLeftAfterTheLastTake) {
  CFrameQueue queue(20);
  RecordingChannel channel(&queue);
  channel.HoldFrom(1);
  channel.Start();
  PushFrame(queue, "video/h264", 0);
  ASSERT_TRUE(channel.WaitForCount(1));  // held inside frame 0
  for (int i = 1; i <= 6; ++i) PushFrame(queue, "video/h264", i);
  channel.HoldFrom(2);  // frame 0 goes on; frame 1 is taken with 5 left behind it, then held
  ASSERT_TRUE(channel.WaitForCount(2));
  EXPECT_EQ(channel.Fill(), 5);
  channel.HoldFrom(0);
}

TEST(ProcessingThreadTest, StopWhileIdleReturnsWithinOneWaitAndClearsState) {
  CFrameQueue queue(20);
  RecordingChannel channel(&queue);
  channel.Start();
  PushFrame(queue, "audio/pcmu", 1);
  ASSERT_TRUE(channel.WaitForCount(1));
  std::this_thread::sleep_for(20ms);  // worker is back in its timed wait
  const auto start = Clock::now();
  channel.Stop();
  // Stop must not wait out the worker's timed wait for a frame; it also clears Codec and Fill and
  // removes the reader.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 600);
  EXPECT_EQ(channel.Codec(), "");
  EXPECT_EQ(channel.Fill(), 0);
  EXPECT_FALSE(channel.IsRunning());
  EXPECT_EQ(queue.ReaderCount(), 0u);
  channel.Stop();  // a second stop does nothing
}

TEST(ProcessingThreadTest, StopWakesAnIdleWorkerInsteadOfWaitingForItsTimeOut) {
  // Ten stops that would each wait out a 200 ms wait for a frame.
  CFrameQueue queue(20);
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    RecordingChannel channel(&queue);
    channel.Start();
    std::this_thread::sleep_for(5ms);
    channel.Stop();
    EXPECT_EQ(queue.ReaderCount(), 0u);
  }
  // Half of what ten full time-outs would take, so each Stop must wake the idle worker.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            10 * CFrameQueueReader::kWaitTimeoutMs / 2);
}

TEST(ProcessingThreadTest, ExceptionInProcessFrameEndsWorkerQuietly) {
  CFrameQueue queue(20);
  RecordingChannel channel(&queue);
  channel.Start();
  channel.throwNext = true;
  PushFrame(queue, "video/h264", 1);
  std::this_thread::sleep_for(50ms);
  channel.throwNext = false;
  PushFrame(queue, "video/h264", 2);
  std::this_thread::sleep_for(50ms);
  // The throw ends the worker before it records frame 1, and frame 2 is never taken, so nothing is
  // seen; Stop still removes the reader.
  EXPECT_TRUE(channel.Seen().empty());  // the worker has ended; nothing more is processed
  channel.Stop();
  EXPECT_EQ(queue.ReaderCount(), 0u);
}
