/*
 * Unit tests for CFrame and for the CFrameQueue ring and its readers. MakeFrame stores its integer
 * tag as the frame's timestamp, so a test can tell which pushed frame a reader gets back. Queue
 * tests attach a reader before pushing and then read through Count, WaitForFrame and PopFrame. The
 * timing tests measure waits on the steady clock through ElapsedMs. Their bounds leave room for
 * scheduler delay around the 200 ms timeout that WaitForFrame is expected to keep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session/frame_queue.h"

namespace {
// Capacity 0 is enough here: the queue tests look only at a frame's timestamp and its identity,
// never at its bytes.
CFramePtr MakeFrame(int tag) {
  auto f = std::make_shared<CFrame>();
  f->Init("video/h264", tag, 0);
  return f;
}

using Clock = std::chrono::steady_clock;
// Gives whole milliseconds since a start point, truncated. The steady clock keeps wall-clock
// changes out of the timing checks.
long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}
}  // namespace

// Init with capacity 8. A 10-byte append fails whole and leaves size 0. Then 5 + 3 bytes fill the
// frame to exactly 8, so one more byte fails, and the data must equal the first 8 input bytes.
TEST(FrameTest, AppendStaysWithinCapacity) {
  CFrame f;
  ASSERT_TRUE(f.Init("video/jpeg", 7, 8));
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_FALSE(f.Append(bytes, 10));
  EXPECT_EQ(f.Size(), 0);
  EXPECT_TRUE(f.Append(bytes, 5));
  EXPECT_TRUE(f.Append(bytes + 5, 3));
  EXPECT_EQ(f.Size(), 8);
  EXPECT_FALSE(f.Append(bytes, 1));
  EXPECT_EQ(std::vector<uint8_t>(f.Data(), f.Data() + 8), std::vector<uint8_t>(bytes, bytes + 8));
  EXPECT_EQ(f.MediaType(), "video/jpeg");
  EXPECT_EQ(f.Timestamp(), 7);
}

// A negative capacity makes Init fail, and the test expects that failure to also clear what the
// earlier successful Init set.
TEST(FrameTest, FailedInitLeavesFrameEmpty) {
  CFrame f;
  ASSERT_TRUE(f.Init("video/jpeg", 7, 8));
  EXPECT_FALSE(f.Init("video/h264", 9, -1));
  EXPECT_EQ(f.MediaType(), "");
  EXPECT_EQ(f.Timestamp(), 0);
  EXPECT_EQ(f.Capacity(), 0);
  EXPECT_EQ(f.Data(), nullptr);
}

TEST(FrameQueueTest, FullRingKeepsNewestInOrder) {
  struct Case {
    size_t capacity;
    int pushed;
  };
  // The cases cover a ring not yet full (2 of 4), one exactly full, one overrun by 3, and a larger
  // ring overrun more than twice (45 pushes into 20 slots).
  for (const Case c : {Case{4, 2}, Case{4, 4}, Case{4, 7}, Case{20, 45}}) {
    CFrameQueue queue(c.capacity);
    CFrameQueueReader* reader = queue.AttachReader();
    for (int i = 0; i < c.pushed; ++i) queue.Push(MakeFrame(i));
    // Overrun drops the oldest frames. For 7 pushes into 4 slots, kept is 4 and the reader must
    // see timestamps 3, 4, 5, 6 in that order.
    const int kept = std::min<int>(c.pushed, static_cast<int>(c.capacity));
    EXPECT_EQ(reader->Count(), kept);
    for (int i = c.pushed - kept; i < c.pushed; ++i) {
      ASSERT_TRUE(reader->WaitForFrame());
      EXPECT_EQ(reader->PopFrame()->Timestamp(), i) << "capacity " << c.capacity << " pushed " << c.pushed;
    }
    EXPECT_EQ(reader->Count(), 0);
  }
}

TEST(FrameQueueTest, ABreakSurvivesTheFrameThatCarriedItBeingDropped) {
  // A reconnect's first frame, then a burst that overruns a slow reader: the
  // reader still learns of the break before the oldest frame it gets.
  CFrameQueue queue(4);
  // Trace: frame 0 is pushed, then the mark, so the mark belongs to frame 1. Seven frames into 4
  // slots leave only 3 to 6, so frame 1 is gone. The reader must still learn of the break with
  // frame 3, and with no later frame.
  CFrameQueueReader* slow = queue.AttachReader();
  queue.Push(MakeFrame(0));
  queue.MarkDiscontinuity();
  for (int i = 1; i <= 6; ++i) queue.Push(MakeFrame(i));
  bool discontinuity = false;
  ASSERT_EQ(slow->PopFrame(&discontinuity)->Timestamp(), 3);
  EXPECT_TRUE(discontinuity);
  ASSERT_EQ(slow->PopFrame(&discontinuity)->Timestamp(), 4);
  EXPECT_FALSE(discontinuity) << "once only";

  // A mark that reached the reader is reported by its frame alone.
  CFrameQueue kept(4);
  CFrameQueueReader* reader = kept.AttachReader();
  kept.MarkDiscontinuity();
  kept.Push(MakeFrame(7));
  kept.Push(MakeFrame(8));
  // The comma expression pops first and then yields the flag that the pop wrote.
  EXPECT_TRUE((reader->PopFrame(&discontinuity), discontinuity));
  EXPECT_FALSE((reader->PopFrame(&discontinuity), discontinuity));
}

TEST(FrameQueueTest, ReadersShareTheSameFrameObject) {
  CFrameQueue queue(3);
  CFrameQueueReader* a = queue.AttachReader();
  CFrameQueueReader* b = queue.AttachReader();
  auto frame = MakeFrame(1);
  queue.Push(frame);
  // Both readers get the same pointer, so a frame is shared between readers rather than copied for
  // each.
  EXPECT_EQ(a->PopFrame().get(), frame.get());
  EXPECT_EQ(b->PopFrame().get(), frame.get());
}

TEST(FrameQueueTest, QueueWithoutReadersKeepsNothing) {
  CFrameQueue queue(3);
  std::weak_ptr<CFrame> weak;
  {
    auto frame = MakeFrame(1);
    weak = frame;
    queue.Push(frame);
  }
  // With no reader attached, the queue holds no reference. The frame dies when the test's local
  // shared_ptr leaves scope.
  EXPECT_TRUE(weak.expired());
}

TEST(FrameQueueTest, ZeroSlotRingIgnoresPushes) {
  CFrameQueue queue(0);
  CFrameQueueReader* reader = queue.AttachReader();
  queue.Push(MakeFrame(1));
  EXPECT_EQ(reader->Count(), 0);
}

TEST(FrameQueueTest, DetachReleasesHeldFrames) {
  CFrameQueue queue(3);
  CFrameQueueReader* reader = queue.AttachReader();
  std::weak_ptr<CFrame> weak;
  {
    auto frame = MakeFrame(1);
    weak = frame;
    queue.Push(frame);
  }
  // Once the local is gone, the attached reader holds the only reference. Detaching must drop it
  // and bring the reader count back to 0.
  EXPECT_FALSE(weak.expired());
  queue.DetachReader(reader);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(queue.ReaderCount(), 0u);
}

TEST(FrameQueueTest, WaitWakesOnPushAndTimesOutAfter200ms) {
  CFrameQueue queue(3);
  CFrameQueueReader* reader = queue.AttachReader();

  auto start = Clock::now();
  // An empty wait should last about 200 ms. The lower bound of 190 allows for clock granularity;
  // the upper bound of 1000 allows for a loaded machine.
  EXPECT_FALSE(reader->WaitForFrame());
  const long waited = ElapsedMs(start);
  EXPECT_GE(waited, 190);
  EXPECT_LT(waited, 1000);

  // A push 30 ms into the wait must wake it. Staying under 180 ms shows the wait did not run to
  // its timeout.
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    queue.Push(MakeFrame(5));
  });
  start = Clock::now();
  EXPECT_TRUE(reader->WaitForFrame());
  EXPECT_LT(ElapsedMs(start), 180);
  producer.join();
  EXPECT_EQ(reader->PopFrame()->Timestamp(), 5);

  queue.Push(MakeFrame(6));
  start = Clock::now();
  EXPECT_TRUE(reader->WaitForFrame());  // already waiting: no wait at all
  EXPECT_LT(ElapsedMs(start), 50);
}

TEST(FrameQueueTest, AbortEndsTheWaitAtOnceAndEveryLaterOne) {
  // Five waits that would each last 200 ms without the abort.
  const auto start = Clock::now();
  // Each round makes a fresh queue and reader, so every abort is tested on its own.
  for (int i = 0; i < 5; ++i) {
    CFrameQueue queue(3);
    CFrameQueueReader* reader = queue.AttachReader();
    std::thread consumer([&] { EXPECT_FALSE(reader->WaitForFrame()); });
    // The 5 ms sleep lets the consumer reach the wait in most runs, so that Abort is tested
    // against a wait that is already blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reader->Abort();
    consumer.join();
    // After the abort, even a queued frame must not make WaitForFrame return true.
    queue.Push(MakeFrame(1));
    EXPECT_FALSE(reader->WaitForFrame()) << "an aborted reader hands out nothing more";
  }
  // Five waits left to time out would take 5 × 200 = 1000 ms. The bound is half of that, 500 ms.
  EXPECT_LT(ElapsedMs(start), 5 * CFrameQueueReader::kWaitTimeoutMs / 2);
}
