/*
 * Checks FormatOverlay, which turns a COverlayInput snapshot of session settings and counters into
 * text lines. Each line carries an offset from the left and from the bottom, plus a colour.
 * RunningSession builds a full input, and each case changes part of it to show which lines appear
 * in each state and how fills, rates and long names are written.
 */
#include "stats/statistics_overlay.h"

#include <gtest/gtest.h>

namespace {

// A session state with known counters: two video and two audio rates of
// 2 per second, decode delays of 40 and 60 ms.
COverlayInput RunningSession() {
  COverlayInput in;
  in.showStatistics = "1";
  in.protocolLabel = "TCP";
  in.skipPFrames = 3;
  in.maxFrames = 20;
  in.hasVideoChannel = true;
  in.videoCodec = "h264";
  in.videoShowsSkip = true;
  // Fill is shown against maxFrames: 5 of 20 prints 25%, and the audio's 2 of 20 prints 10%.
  in.videoFill = 5;
  in.width = 640;
  in.height = 480;
  in.hasAudioChannel = true;
  in.audioCodec = "pcmu";
  in.audioFill = 2;
  auto& s = in.stats;
  // Three updates of 1 at 1000, 1500 and 2000 make each frame rate 2 per second. Three lots of 160
  // audio samples give the 480 shown, and delays of 40 and 60 give a mean of 50.0.
  for (uint32_t t : {1000u, 1500u, 2000u}) s.videoFrames.UpdateAt(1, t);
  for (uint32_t t : {1000u, 1500u, 2000u}) s.audioFrames.UpdateAt(1, t);
  for (int32_t n : {160, 160, 160}) s.audioSamples.UpdateAt(n, 0);
  for (int32_t d : {40, 60}) s.decodeDelay.UpdateAt(d, 0);
  s.pendingArrivals = 2;
  s.gopLength = 30;
  s.badFrames = 1;
  return in;
}

std::vector<std::string> Texts(const std::vector<COverlayLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

TEST(StatisticsOverlay, FourLinesOfARunningSession) {
  const auto lines = FormatOverlay(RunningSession());
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{
                              "Common: Protocol TCP Skip 3",
                              "Video: Fill 25%  Decoder 'h264'  Frames 3  Bad 1  Rate: Act 2.0  Mean 2.0  Min 2.0  Max 2.0",
                              "GOP 30 Size: Width 640  Height 480 Dec: Hold 2  Delay 50.0 ",
                              "Audio:  Fill 10%  Decoder 'pcmu'  Samples 480  Rate: Act. 2.0  Mean 2.0  Min 2.0  Max 2.0",
                          }));
  struct Place {
    int dx, dy;
    uint8_t r, g, b;
  } places[] = {{10, 70, 100, 100, 100}, {10, 50, 150, 100, 100}, {53, 30, 150, 100, 100}, {10, 10, 100, 150, 100}};
  // Lines run from the top down: Common sits highest at 70 above the bottom and Audio lowest at
  // 10. The third line starts at x 53. The video lines share a reddish tint and the audio line a
  // greenish one.
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].dx, places[i].dx) << i;
    EXPECT_EQ(lines[i].dyFromBottom, places[i].dy) << i;
    EXPECT_EQ((std::vector<int>{lines[i].r, lines[i].g, lines[i].b}),
              (std::vector<int>{places[i].r, places[i].g, places[i].b}))
        << i;
  }
}

TEST(StatisticsOverlay, WhatEachStateShows) {
  struct Case {
    const char* name;
    void (*change)(COverlayInput&);
    std::vector<std::string> firstTwo;  // first lines only
    // count is the number of lines FormatOverlay must return for that state. change edits a copy
    // of RunningSession.
    size_t count;
  } cases[] = {
      {"switched off", [](COverlayInput& in) { in.showStatistics = "0"; }, {}, 0},
      {"anything but exactly 1 is off", [](COverlayInput& in) { in.showStatistics = "1 "; }, {}, 0},
      {"no session",
       [](COverlayInput& in) {
         in = COverlayInput{};
         // A default input with only the switch on yields the Common line alone. Skip reads 0
         // despite skipPFrames 3, because videoShowsSkip is left false.
         in.showStatistics = "1";
         in.skipPFrames = 3;
       },
       {"Common: Protocol  Skip 0"},
       1},
      {"MJPEG never skips",
       [](COverlayInput& in) {
         in.videoCodec = "jpeg";
         in.videoShowsSkip = false;
         in.protocolLabel = "HTTP";
       },
       {"Common: Protocol HTTP Skip 0",
        "Video: Fill 25%  Decoder 'jpeg'  Frames 3  Bad 1  Rate: Act 2.0  Mean 2.0  Min 2.0  Max 2.0"},
       4},
      {"video worker has not taken a frame yet",
       [](COverlayInput& in) {
         // With no video codec name only the Common line is formed, even though both channels are
         // flagged present.
         in.videoCodec.clear();
         in.videoShowsSkip = false;
         in.audioCodec.clear();
       },
       {"Common: Protocol TCP Skip 0"},
       1},
      {"no audio channel", [](COverlayInput& in) { in.hasAudioChannel = false; }, {"Common: Protocol TCP Skip 3"}, 3},
      {"unset minimum shows 0 and a full queue 100%",
       [](COverlayInput& in) {
         // A rate counter built with true has no samples, so frames and every rate print 0. A fill
         // of 20 out of 20 frames prints 100%.
         in.stats.videoFrames = CRateCounter(true);
         in.videoFill = 20;
       },
       {"Common: Protocol TCP Skip 3",
        "Video: Fill 100%  Decoder 'h264'  Frames 0  Bad 1  Rate: Act 0.0  Mean 0.0  Min 0.0  Max 0.0"},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    COverlayInput in = RunningSession();
    c.change(in);
    const auto texts = Texts(FormatOverlay(in));
    EXPECT_EQ(texts.size(), c.count);
    for (size_t i = 0; i < c.firstTwo.size() && i < texts.size(); ++i) EXPECT_EQ(texts[i], c.firstTwo[i]);
  }
}

TEST(StatisticsOverlay, LongCodecNamesAreCutNotOverrun) {
  COverlayInput in = RunningSession();
  in.videoCodec.assign(5000, 'x');
  // maxFrames 0 prints Fill 0% rather than dividing by zero. The 5000-character name is cut so the
  // line stays under 600 characters.
  in.maxFrames = 0;
  const auto lines = FormatOverlay(in);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_LT(lines[1].text.size(), 600u);
  EXPECT_EQ(lines[1].text.rfind("Video: Fill 0%  Decoder 'xxx", 0), 0u);
}

}  // namespace
