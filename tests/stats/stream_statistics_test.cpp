/*
 * Tests CRateCounter and CStreamStatistics. UpdateAt and AsOf take an explicit millisecond time,
 * so the rate tests run on invented clocks, including ones that wrap past 2^32. Only the
 * pending-arrival and concurrency tests use real time and threads. A timed counter turns amounts
 * into rates per second, while an untimed one takes each amount as the rate itself.
 * CStreamStatistics combines such counters with key-frame, decode-delay and bad-frame tracking,
 * read back as Read snapshots.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "stats/stream_statistics.h"

namespace {
using namespace std::chrono_literals;
}

TEST(RateCounterTest, TimedCounterUpdatedOnceHasNoRateYet) {
  CRateCounter c(true);
  // A single update gives no interval, so rate and mean stay 0 and Min keeps its unset value.
  // Total and Count already show 1.
  c.UpdateAt(1, 5000);
  EXPECT_EQ(c.Total(), 1);
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.Act(), 0);
  EXPECT_EQ(c.Mean(), 0);
  EXPECT_EQ(c.Min(), CRateCounter::kUnsetMin);
}

TEST(RateCounterTest, TimedCounterGivesRatePerWindowOfOneSecond) {
  CRateCounter c(true);
  uint32_t now = 100000;
  // 27 updates 40 ms apart span 26 × 40 = 1040 ms, just over one second, so the rate is 1000 / 40
  // = 25.
  for (int i = 0; i < 27; ++i, now += 40) c.UpdateAt(1, now);  // 25 per second for just over one second
  EXPECT_NEAR(c.Act(), 25.0, 0.1);
  EXPECT_NEAR(c.Min(), 25.0, 0.1);
  EXPECT_NEAR(c.Max(), 25.0, 0.1);
  EXPECT_EQ(c.Total(), 27);
}

TEST(RateCounterTest, TimedCounterAcrossClockWrap) {
  CRateCounter c(true);
  c.UpdateAt(1, 0xFFFFFE00u);
  // The unsigned difference across the wrap is still 1000 ms, so the 10 units after the first
  // update give a rate of 10.
  c.UpdateAt(10, 0xFFFFFE00u + 1000);  // wraps past zero
  EXPECT_NEAR(c.Act(), 10.0, 1e-9);
}

// A stream that stops shows a rate of 0 soon after its last frame, not the
// last rate for ever; a slow but steady stream never reads 0 between frames.
TEST(RateCounterTest, RateFallsToZeroWhenUpdatesStop) {
  struct Case {
    const char* name;
    uint32_t intervalMs;  // between frames
    uint32_t stillNonZeroAfterMs, zeroAfterMs;  // since the last frame
  } cases[] = {
      {"25 per second", 40, 1000, 1600},
      {"one per second", 1000, 1400, 1600},
      {"one every two seconds", 2000, 2900, 3100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRateCounter counter(true);
    uint32_t now = 0xFFFFF000u;  // across the clock's wrap as well
    for (int i = 0; i < 50; ++i, now += c.intervalMs) {
      counter.UpdateAt(1, now);
      // Up to just before the next frame is due, AsOf must report the same rate as the counter
      // does now.
      EXPECT_EQ(counter.AsOf(now + c.intervalMs - 1).Act(), counter.Act()) << "frame " << i;
    }
    const uint32_t last = now - c.intervalMs;
    // For one frame per second, the rate still reads 1.0 at 1400 ms after the last frame and 0 at
    // 1600. For one every two seconds, the cutoff lies between 2900 and 3100.
    EXPECT_NEAR(counter.AsOf(last + c.stillNonZeroAfterMs).Act(), 1000.0 / c.intervalMs, 0.05);
    const CRateCounter idle = counter.AsOf(last + c.zeroAfterMs);
    EXPECT_EQ(idle.Act(), 0);
    EXPECT_EQ(idle.Mean(), counter.Mean()) << "only the current rate falls";
    EXPECT_EQ(idle.Total(), 50);
  }
  CRateCounter untimed(false);
  untimed.UpdateAt(160, 1000);
  // An untimed counter's rate never decays with time.
  EXPECT_EQ(untimed.AsOf(60000).Act(), 160);
}

TEST(RateCounterTest, UntimedCounterTakesAmountsAsRates) {
  CRateCounter c(false);
  // Rates 160, 320 and 160 give min 160, max 320, total 640 and mean 640 / 3 = 213.333.
  for (int v : {160, 320, 160}) c.Update(v);
  EXPECT_EQ(c.Act(), 160);
  EXPECT_EQ(c.Min(), 160);
  EXPECT_EQ(c.Max(), 320);
  EXPECT_NEAR(c.Mean(), 213.333, 0.001);
  EXPECT_EQ(c.Total(), 640);
  c.Reset();
  EXPECT_EQ(c.Total(), 0);
  EXPECT_EQ(c.Min(), CRateCounter::kUnsetMin);
  // Reset clears the figures but keeps the counter's timed or untimed kind.
  EXPECT_FALSE(c.Timed());
}

TEST(StreamStatisticsTest, GopLengthFromSecondKeyFrame) {
  CStreamStatistics s;
  // The first 30 frames hold a single key frame, so no GOP is complete yet and the length reads 0.
  // The second key frame closes a GOP of 30. A third, 30 frames later, keeps it at 30 while
  // framesSinceKeyFrame restarts at 1.
  for (int i = 0; i < 30; ++i) s.AddVideoFrame(100, i == 0);
  EXPECT_EQ(s.Read().gopLength, 0);
  for (int i = 0; i < 30; ++i) s.AddVideoFrame(100, i == 0);
  EXPECT_EQ(s.Read().gopLength, 30);
  s.AddVideoFrame(100, true);
  EXPECT_EQ(s.Read().gopLength, 30);
  EXPECT_EQ(s.Read().framesSinceKeyFrame, 1);
  EXPECT_EQ(s.VideoFramesTotal(), 61);
}

TEST(StreamStatisticsTest, PendingArrivalsFollowDecodesAndBadFrames) {
  CStreamStatistics s;
  EXPECT_EQ(s.TakeArrival(), 0u);
  s.AddVideoFrame(10, true);
  s.AddVideoFrame(10, false);
  s.AddVideoFrame(10, false);
  // Each video frame adds one pending arrival. A decoded image takes one and records the time
  // since it as decode delay; a bad frame takes one and records no delay. So 3 pending become 1,
  // with one delay of about 20 ms.
  EXPECT_EQ(s.Read().pendingArrivals, 3);
  std::this_thread::sleep_for(20ms);
  s.AddDecodedImage();
  s.AddBadFrame();
  auto snap = s.Read();
  EXPECT_EQ(snap.pendingArrivals, 1);
  EXPECT_EQ(snap.badFrames, 1);
  EXPECT_EQ(snap.decodeDelay.Count(), 1);
  EXPECT_GE(snap.decodeDelay.Act(), 15);
  s.AddDecodedImage();
  s.AddDecodedImage();  // nothing pending: a delay of 0
  EXPECT_EQ(s.Read().decodeDelay.Min(), 0);
  s.AddAudioFrame(160);
  EXPECT_EQ(s.Read().audioSamples.Total(), 160);
  // Reset zeroes every figure but keeps videoFrames timed.
  s.Reset();
  snap = s.Read();
  EXPECT_EQ(snap.pendingArrivals, 0);
  EXPECT_EQ(snap.badFrames, 0);
  EXPECT_EQ(snap.audioSamples.Total(), 0);
  EXPECT_EQ(snap.videoFrames.Total(), 0);
  EXPECT_TRUE(snap.videoFrames.Timed());
}

TEST(StreamStatisticsTest, ReadersDoNotDisturbWriters) {
  // Run under ThreadSanitizer: the UI thread reads while both workers write.
  CStreamStatistics s;
  std::atomic<bool> done{false};
  std::thread video([&] {
    for (int i = 0; i < 20000; ++i) {
      s.AddVideoFrame(100, i % 25 == 0);
      if (i % 3) s.AddDecodedImage();
    }
  });
  std::thread audio([&] {
    for (int i = 0; i < 20000; ++i) s.AddAudioFrame(160);
  });
  std::thread ui([&] {
    while (!done) {
      auto snap = s.Read();
      EXPECT_GE(snap.pendingArrivals, 0);
    }
  });
  video.join();
  audio.join();
  done = true;
  ui.join();
  // The totals show no update was lost under contention: 20000 frames and 20000 × 160 = 3,200,000
  // samples.
  EXPECT_EQ(s.Read().videoFrames.Total(), 20000);
  EXPECT_EQ(s.Read().audioSamples.Total(), 20000 * 160);
}
