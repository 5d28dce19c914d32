/*
 * Checks the jitter window's arithmetic and the feeder that moves samples from a sample ring into
 * a looping sound buffer. The window turns millisecond settings into sample counts at one rate;
 * the feeder, once Begin has succeeded, acts on each Tick. The tests stand in for the device by
 * calling Render between ticks, so each test is a fixed sequence of writes, ticks and renders
 * whose outcome follows from the buffer's play position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/sound_feeder.h"
#include "memory_sound_device.h"

namespace {
using audiotest::Render;

struct WindowCase {
  int32_t jitterMs;
  int32_t rate;
  bool valid;
  int32_t targetLead, minimumLead, bufferSize, maximumFill;
};

// Each count is milliseconds times rate / 1000: at J = 190 and 8000 Hz the target lead is 250 ms =
// 2000, the minimum lead 190 ms = 1520, the buffer 1250 ms = 10000, and the maximum fill the
// buffer less 60 ms (480), 9520. J outside 60 to 940 or a zero rate gives no window.
TEST(JitterWindow, SamplesPerRateAndTheLimitsOfTheJitterSetting) {
  const WindowCase cases[] = {
      {190, 8000, true, 2000, 1520, 10000, 9520},
      {190, 16000, true, 4000, 3040, 20000, 19040},
      {60, 8000, true, 960, 480, 8960, 8480},
      {940, 8000, true, 8000, 7520, 16000, 15520},
      {59, 8000, false, 0, 0, 0, 0},
      {941, 8000, false, 0, 0, 0, 0},
      {190, 0, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto w = CJitterWindow::Make(30, c.jitterMs + 60, c.jitterMs, c.jitterMs + 1060, c.rate);
    SCOPED_TRACE("J = " + std::to_string(c.jitterMs) + " at " + std::to_string(c.rate) + " Hz");
    ASSERT_EQ(w.has_value(), c.valid);
    if (!w) continue;
    EXPECT_EQ(w->targetLead, c.targetLead);
    EXPECT_EQ(w->minimumLead, c.minimumLead);
    EXPECT_EQ(w->bufferSize, c.bufferSize);
    EXPECT_EQ(w->maximumFill, c.maximumFill);
    EXPECT_EQ(w->periodMs, 30);
  }
}

// J = 190 at 8000 Hz: target lead 2000, minimum lead 1520, buffer 10000,
// maximum fill 9520 samples. The ring carries a ramp 1, 2, 3 ... so every
// sample tells where in the input it came from.
class SoundFeederTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ring_.Allocate(100000));
    // The same settings as OpenWithJitter with J = 190, at 8000 Hz.
    window_ = *CJitterWindow::Make(30, 250, 190, 1250, 8000);
    feeder_ = std::make_unique<CSoundFeeder>(ring_, buffer_, window_);
    ASSERT_TRUE(feeder_->Begin());
  }
  void Input(int count) {
    std::vector<int16_t> v(static_cast<size_t>(count));
    // Input values run 1 to 30000 and are never zero, so every zero rendered is inserted silence.
    for (auto& s : v) s = static_cast<int16_t>(next_++ % 30000 + 1);
    ring_.Write(v.data(), count);
  }
  static int16_t Sample(int inputIndex) { return static_cast<int16_t>(inputIndex % 30000 + 1); }
  static int Zeros(const std::vector<int16_t>& v, size_t from = 0) {
    int n = 0;
    while (from + n < v.size() && v[from + n] == 0) ++n;
    return n;
  }

  CSampleRing ring_;
  // 10000 samples of two bytes, the window's buffer size.
  CLoopingSoundBuffer buffer_{10000 * 2};
  CJitterWindow window_;
  std::unique_ptr<CSoundFeeder> feeder_;
  int next_ = 0;
};

TEST_F(SoundFeederTest, PlaybackStartsWithTheTargetLeadOfSilence) {
  Input(320);
  ASSERT_TRUE(feeder_->Tick());
  const auto played = Render(buffer_, 2320);
  EXPECT_EQ(Zeros(played), 2000);
  for (int i = 0; i < 320; ++i) ASSERT_EQ(played[2000 + i], Sample(i)) << i;
  EXPECT_EQ(ring_.Available(), 0);
}

TEST_F(SoundFeederTest, UnderrunRefillsToTheTargetLead) {
  Input(720);
  ASSERT_TRUE(feeder_->Tick());
  Render(buffer_, 2320);  // 400 samples (50 ms) left: below the 60 ms margin
  Input(160);
  ASSERT_TRUE(feeder_->Tick());
  EXPECT_EQ(feeder_->Queued(), 2000 + 160);
  // Refill keeps the 400 queued samples and adds 1600 of silence, bringing the lead back to 2000
  // before the new 160.
  const auto played = Render(buffer_, 2160);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(played[i], Sample(320 + i));
  EXPECT_EQ(Zeros(played, 400), 1600);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(played[2000 + i], Sample(720 + i));
}

TEST_F(SoundFeederTest, SixtyMillisecondsQueuedNeedNoSilence) {
  Input(2480);
  ASSERT_TRUE(feeder_->Tick());
  // 2000 + 2480 queued less 4000 played leaves 480, exactly the 60 ms margin, so the 100 new
  // samples follow with no silence.
  Render(buffer_, 4000);  // 480 samples left
  Input(100);
  ASSERT_TRUE(feeder_->Tick());
  EXPECT_EQ(feeder_->Queued(), 580);
  const auto played = Render(buffer_, 580);
  for (int i = 0; i < 580; ++i) ASSERT_EQ(played[i], Sample(2000 + i));
}

TEST_F(SoundFeederTest, LateTickThatThePlayPositionOutranIsAnUnderrun) {
  Input(320);
  ASSERT_TRUE(feeder_->Tick());
  Render(buffer_, 2400);  // 80 samples past everything written
  Input(160);
  ASSERT_TRUE(feeder_->Tick());
  EXPECT_FALSE(feeder_->OverrunPending());
  EXPECT_EQ(feeder_->Queued(), 2000 + 160);
  const auto played = Render(buffer_, 2160);
  EXPECT_EQ(Zeros(played), 2000);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(played[2000 + i], Sample(320 + i));
}

TEST_F(SoundFeederTest, TickQueuesAtMostTheMaximumFill) {
  Input(20000);
  // The first tick queues 2000 of silence plus 7520 input, 9520 in all.
  ASSERT_TRUE(feeder_->Tick());
  EXPECT_EQ(feeder_->Queued(), 9520);
  EXPECT_EQ(ring_.Available(), 20000 - 7520);
}

TEST_F(SoundFeederTest, OverrunPausesWritingThenSkipsWhatPlayedMeanwhile) {
  Input(9000);
  ASSERT_TRUE(feeder_->Tick());  // 7520 written: 9520 queued
  Input(8000);
  // 9520 queued is over 2J + 60 ms = 3520; the ring keeps 17000 - 7520 = 9480.
  ASSERT_TRUE(feeder_->Tick());  // more than 2J + 60 ms queued: paused
  EXPECT_TRUE(feeder_->OverrunPending());
  EXPECT_EQ(ring_.Available(), 9480);

  // 3420 is already below 3520, yet the pause holds until the queue falls under the target lead.
  Render(buffer_, 6100);  // 3420 queued: still paused
  ASSERT_TRUE(feeder_->Tick());
  EXPECT_TRUE(feeder_->OverrunPending());
  EXPECT_EQ(ring_.Available(), 9480);

  Render(buffer_, 1500);  // 1920 queued, below the target lead
  ASSERT_TRUE(feeder_->Tick());
  EXPECT_FALSE(feeder_->OverrunPending());
  // 9520 - 1920 = 7600 samples played during the pause are skipped in the
  // input; the rest (9480 - 7600) follows what was queued.
  EXPECT_EQ(ring_.Available(), 0);
  EXPECT_EQ(feeder_->Queued(), 1920 + 1880);
  const auto played = Render(buffer_, 3800);
  EXPECT_EQ(played[1919], Sample(7519));
  // Input index 7520 + 7600 = 15120 follows directly, the skipped samples never played.
  EXPECT_EQ(played[1920], Sample(7520 + 7600));
  EXPECT_EQ(played[3799], Sample(16999));
}

TEST_F(SoundFeederTest, ABufferThatRefusesEndsPlayback) {
  CLockedRegions held;
  ASSERT_TRUE(buffer_.Lock(0, 2, &held));  // a second lock is refused
  Input(100);
  // A Tick that cannot lock the buffer returns false.
  EXPECT_FALSE(feeder_->Tick());
}

}  // namespace
