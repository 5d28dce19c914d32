/*
 * Renders a CVideoView off screen with ComposeToFile and reads the file back through ImageMagick
 * to check pixels. It covers the idle picture with back colour, caption and version text, and
 * which status states show the decoded picture. It also covers how zoom and slides pick the
 * visible part, the statistics overlay's backing, pictures arriving from another thread, a reused
 * picture buffer, and refused targets. TestControl serves as both owner arguments of the view and
 * supplies the overlay input.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "test_picture.h"
#include "view_fixture.h"

using namespace viewtest;

namespace {

class Compose : public testing::Test {
 protected:
  // Temp file names carry the process id and the test's name, so parallel runs and separate tests
  // never share a file. TearDown removes every file that Paint made.
  std::string File(const std::string& ext) {
    return testing::TempDir() + "view_compose_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + ext;
  }
  void TearDown() override {
    for (const auto& f : files) std::remove(f.c_str());
  }
  // Composes at w x h into a new file of the given type and decodes it. A failed read gives an
  // empty Picture with width 0.
  Picture Paint(int w, int h, const std::string& ext = ".bmp") {
    files.push_back(File(ext));
    EXPECT_TRUE(view.ComposeToFile(files.back(), w, h));
    return ReadPictureFile(files.back());
  }
  TestControl control;
  CVideoView view{&control, &control};
  std::vector<std::string> files;
};

constexpr Rgb kIdleText{220, 220, 200};

TEST_F(Compose, IdlePictureShowsBackColourCaptionAndVersion) {
  view.SetBackColor(0x00402010);  // red 0x10, green 0x20, blue 0x40
  view.SetCaption("Video Control");
  const Picture p = Paint(320, 240);
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 240);
  const Rgb back{0x10, 0x20, 0x40};
  EXPECT_EQ(p.At(0, 0), back);
  EXPECT_EQ(p.At(319, 239), back);
  EXPECT_EQ(p.At(300, 20), back);
  // Caption around the middle, on its baseline at y 120; version text above
  // the point (10, 230).
  EXPECT_GT(p.CountNear(kIdleText, 40, 110, 105, 210, 123), 20);
  // There is no caption ink in the top 100 rows, the bottom 9 rows or the left 10 columns, so text
  // appears only where expected.
  EXPECT_EQ(p.CountNear(kIdleText, 40, 0, 0, 320, 100), 0);
  EXPECT_GT(p.CountNear(kIdleText, 40, 10, 212, 90, 231), 20);
  EXPECT_EQ(p.CountNear(kIdleText, 40, 0, 231, 320, 240), 0);
  EXPECT_EQ(p.CountNear(kIdleText, 40, 0, 0, 10, 240), 0);
}

TEST_F(Compose, ASessionShowsWhyThereIsNoPictureBeforeTheFirstAndAfterALoss) {
  view.SetBackColor(0x00402010);
  view.SetCaption("Video Control");
  const Rgb back{0x10, 0x20, 0x40};
  // The status line sits under the caption's baseline (y 120).
  const auto statusInk = [&](const Picture& p) { return p.CountNear(kIdleText, 40, 60, 124, 260, 150); };
  const auto expectIdle = [&](const Picture& p, bool withStatus) {
    EXPECT_EQ(p.At(5, 5), back);
    EXPECT_GT(p.CountNear(kIdleText, 40, 110, 105, 210, 123), 20);  // the caption
    if (withStatus) EXPECT_GT(statusInk(p), 20);
    else EXPECT_EQ(statusInk(p), 0);
  };
  const auto expectPicture = [&](const Picture& p) {
    EXPECT_EQ(p.At(20, 10), kRed);
    EXPECT_EQ(p.At(300, 230), kWhite);
  };
  // Before a session the caption shows without a status line. In a session a status line is drawn
  // under the caption until a picture comes with the status flag set to true.
  expectIdle(Paint(320, 240), false);

  view.SetSessionActive(true);
  view.SetStatus("connecting", false);
  EXPECT_EQ(view.Status(), "connecting");
  expectIdle(Paint(320, 240), true);

  view.OnNewImage(QuadrantImage(320, 240));
  view.SetStatus("playing", true);
  expectPicture(Paint(320, 240, ".png"));

  // The camera went away: its last picture is not shown as if it were live.
  view.SetStatus("connection lost, retrying in 0.1 s", false);
  expectIdle(Paint(320, 240), true);
  view.SetStatus("connecting", false);
  // A picture that arrives while the flag is false stays hidden; only SetStatus with true shows it
  // again.
  view.OnNewImage(QuadrantImage(320, 240));  // a picture still queued from before the loss
  expectIdle(Paint(320, 240), true);
  view.SetStatus("playing", true);
  expectPicture(Paint(320, 240, ".png"));

  view.ResetImage();  // session stop forgets the picture
  view.SetStatus("", false);
  expectIdle(Paint(320, 240), false);
}

TEST_F(Compose, ZoomAndSlidesChooseThePart) {
  view.SetSessionActive(true);
  view.OnNewImage(QuadrantImage(400, 200));
  view.SetFit(false);
  view.SetZoomFactor(2.0);  // step 2: 1.9881
  view.SetSlideX(1);
  view.SetSlideY(1);
  // At about 795 x 398 each quadrant is larger than the 200 x 100 view. Slides of 1, 1 therefore
  // show only the bottom-right quadrant, which is all white.
  Picture p = Paint(200, 100);
  EXPECT_EQ(p.Count(kWhite, 0, 0, 200, 100), 200 * 100);
  view.SetSlideX(-3);
  view.SetSlideY(7);
  // Slides clamp to 0..1, so -3 and 7 pick the bottom-left, blue quadrant.
  EXPECT_EQ(view.SlideX(), 0.0);
  EXPECT_EQ(view.SlideY(), 1.0);
  p = Paint(200, 100);
  EXPECT_EQ(p.Count(kBlue, 0, 0, 200, 100), 200 * 100);

  view.SetFit(true);  // back to fitting: zoom 1 again
  EXPECT_DOUBLE_EQ(view.ZoomFactor(), 1.0);
  p = Paint(200, 100);
  EXPECT_EQ(p.At(20, 10), kRed);
  EXPECT_EQ(p.At(180, 90), kWhite);
}

TEST_F(Compose, OverlayIsOpaqueInASessionAndTransparentWhenIdle) {
  COverlayInput in;
  in.showStatistics = "1";
  in.protocolLabel = "UDP";
  control.SetOverlay(in);
  const Rgb commonBack{100, 100, 100};
  view.SetBackColor(0x00FFFFFF);
  Picture p = Paint(320, 240);
  // When idle, the overlay text is drawn with no grey cell behind it, so the white back colour
  // stays around the glyphs.
  EXPECT_GT(p.Count(kWhite, 10, 152, 200, 170), 2000);  // only the glyphs cover the back colour
  EXPECT_LT(p.Count(commonBack, 0, 0, 320, 240), 10);

  view.SetSessionActive(true);
  view.OnNewImage(SolidImage(320, 240, kBlack));
  p = Paint(320, 240);
  // The Common line's cell ends on y = 240 - 70 and starts at x = 10.
  EXPECT_GT(p.Count(commonBack, 10, 150, 200, 170), 500);
  // No part of the cell falls left of x 10 or below its bottom edge.
  EXPECT_EQ(p.Count(commonBack, 0, 0, 10, 240), 0);
  EXPECT_EQ(p.Count(commonBack, 0, 171, 320, 240), 0);
  EXPECT_GT(p.CountNear(kBlack, 30, 10, 150, 200, 170), 50);  // the text itself

  in.showStatistics = "0";
  control.SetOverlay(in);
  p = Paint(320, 240);
  // With statistics off, the black picture covers every pixel.
  EXPECT_EQ(p.Count(kBlack, 0, 0, 320, 240), 320 * 240);
}

TEST_F(Compose, PicturesFromAWorkerWhilePainting) {
  view.SetSessionActive(true);
  std::atomic<bool> stop{false};
  // The worker sends pictures of changing size and colour, and resets now and then, while the main
  // thread composes. Every compose must still come out 64 pixels wide.
  std::thread worker([&] {
    for (int i = 0; !stop; ++i) {
      view.OnNewImage(SolidImage(64 + i % 7, 48 + i % 5, i % 2 ? kGreen : kRed));
      if (i % 50 == 0) view.ResetImage();
    }
  });
  for (int i = 0; i < 20; ++i) {
    const Picture p = Paint(64, 48);
    ASSERT_EQ(p.width, 64);
  }
  stop = true;
  worker.join();
  // Once the worker has stopped, the last picture alone decides the output.
  view.OnNewImage(SolidImage(64, 48, kBlue));
  const Picture p = Paint(64, 48);
  EXPECT_EQ(p.Count(kBlue, 0, 0, 64, 48), 64 * 48);
}

TEST_F(Compose, APictureBufferReusedForTheNextPictureIsDrawnAgain) {
  // The channel decodes into a few buffers in turn: the next picture may
  // come in the very buffer, under the very address, of an earlier one.
  view.SetSessionActive(true);
  const CDecodedImagePtr red = SolidImage(64, 48, kRed);
  view.OnNewImage(red);
  EXPECT_EQ(Paint(64, 48).Count(kRed, 0, 0, 64, 48), 64 * 48);
  EXPECT_EQ(Paint(64, 48).Count(kRed, 0, 0, 64, 48), 64 * 48) << "an unchanged paint keeps its picture";
  const CDecodedImagePtr green = SolidImage(64, 48, kGreen);
  // Overwrites the red picture's own buffer with green and sends the same pointer again. The view
  // must draw the new contents rather than keep the red it drew from that address.
  std::memcpy(const_cast<uint8_t*>(red->pixels), green->pixels, static_cast<size_t>(red->pitch) * 48);
  view.OnNewImage(red);
  EXPECT_EQ(Paint(64, 48).Count(kGreen, 0, 0, 64, 48), 64 * 48);
}

TEST_F(Compose, UnusableTargetsAreRefused) {
  // A zero width is refused, and so is a path in a directory that does not exist, for both PNG and
  // BMP output.
  EXPECT_FALSE(view.ComposeToFile(File(".bmp"), 0, 100));
  EXPECT_FALSE(view.ComposeToFile("/nonexistent-dir/x.png", 10, 10));
  EXPECT_FALSE(view.ComposeToFile("/nonexistent-dir/x.bmp", 10, 10));
}

}  // namespace
