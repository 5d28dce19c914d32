/*
 * Tests CImageRender at two levels. First, Geometry is called directly with picture size, target
 * size, fit flag, zoom and slide positions, and each result is compared against expected source
 * and destination rectangles. Then whole renders go through SetImage, SetFit, SetView and Render,
 * and the Buffer is read back pixel by pixel. Vertical offsets in both the geometry and the buffer
 * count from the bottom, so the helpers flip y to name rows from the top.
 */
#include "control/view/image_render.h"

#include <gtest/gtest.h>

#include "test_picture.h"

using namespace viewtest;

namespace {

// One Geometry call and its expected result; expected holds srcX, srcY, srcW, srcH, dstX, dstY,
// dstW, dstH in that order. In "top left quarter", slideY 0 gives srcY 480, because source rows
// also count from the bottom, so the upper half of 960 rows starts at row 480.
struct GeometryCase {
  const char* name;
  int32_t imageW, imageH, targetW, targetH;
  bool fit;
  double zoom, slideX, slideY;
  CRenderGeometry expected;
};

TEST(ImageRenderGeometry, PlacesTheScaledPicture) {
  const GeometryCase cases[] = {
      // 50 black rows above and below
      {"fit 640x480 into 400x400", 640, 480, 400, 400, true, 1.0, 0.5, 0.5, {0, 0, 640, 480, 0, 50, 400, 300}},
      // 161 left, 160 right; 120 above and below
      {"unfitted 320x240 in 641x480", 320, 240, 641, 480, false, 1.0, 0.5, 0.5, {0, 0, 320, 240, 161, 120, 320, 240}},
      // odd spare pixel on the left and at the bottom
      {"odd spare 100x100 in 101x101", 100, 100, 101, 101, false, 1.0, 0.5, 0.5, {0, 0, 100, 100, 1, 1, 100, 100}},
      {"top left quarter", 1280, 960, 640, 480, false, 1.0, 0.0, 0.0, {0, 480, 640, 480, 0, 0, 640, 480}},
      {"top right quarter", 1280, 960, 640, 480, false, 1.0, 1.0, 0.0, {640, 480, 640, 480, 0, 0, 640, 480}},
      {"bottom left quarter", 1280, 960, 640, 480, false, 1.0, 0.0, 1.0, {0, 0, 640, 480, 0, 0, 640, 480}},
      {"zoom step 1 centred", 320, 240, 400, 300, false, 1.41, 0.5, 0.5, {18, 14, 284, 213, 0, 0, 400, 300}},
      {"zoomed out", 640, 480, 640, 480, false, 0.5, 0.5, 0.5, {0, 0, 640, 480, 160, 120, 320, 240}},
      {"one-pixel target never asks for an empty source", 640, 480, 1, 1, false, 7.858048, 0.5, 0.5,
       {320, 240, 1, 1, 0, 0, 1, 1}},
      {"no image", 0, 480, 640, 480, true, 1.0, 0.5, 0.5, {}},
      {"no target", 640, 480, 0, 0, true, 1.0, 0.5, 0.5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CRenderGeometry g =
        CImageRender::Geometry(c.imageW, c.imageH, c.targetW, c.targetH, c.fit, c.zoom, c.slideX, c.slideY);
    const CRenderGeometry& e = c.expected;
    // Comparing all eight fields as vectors prints every one of them in a single failure message.
    EXPECT_EQ((std::vector<int32_t>{g.srcX, g.srcY, g.srcW, g.srcH, g.dstX, g.dstY, g.dstW, g.dstH}),
              (std::vector<int32_t>{e.srcX, e.srcY, e.srcW, e.srcH, e.dstX, e.dstY, e.dstW, e.dstH}));
  }
}

// Reads the renderer's bottom-up buffer with y counted from the top.
Rgb BufferPixel(const CImageRender& r, int x, int y) {
  // Rows are stored bottom-up, so row y from the top sits at BufferHeight()-1-y, and each pixel
  // takes three bytes.
  const uint8_t* p = &r.Buffer()[static_cast<size_t>(r.BufferHeight() - 1 - y) * r.BufferPitch() + x * 3];
  // Bytes are stored blue, green, red, and are reversed into the Rgb value.
  return {p[2], p[1], p[0]};
}

TEST(ImageRenderPixels, ShowsTheQuarterTheSlidesSelect) {
  struct Case {
    double slideX, slideY;
    Rgb expected;
  } cases[] = {{0, 0, kRed}, {1, 0, kGreen}, {0, 1, kBlue}, {1, 1, kWhite}};
  CImageRender render;
  render.SetFit(false);
  render.SetImage(QuadrantImage(1280, 960));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "slide " << c.slideX << "," << c.slideY);
    render.SetView(1.0, c.slideX, c.slideY);
    ASSERT_TRUE(render.Render(640, 480));
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}})
      EXPECT_EQ(BufferPixel(render, x, y), c.expected) << x << "," << y;
  }
}

TEST(ImageRenderPixels, FittedPictureIsUprightWithBlackBars) {
  CImageRender render;
  render.SetImage(QuadrantImage(640, 480));
  // Fitted, 640x480 becomes 400x300, leaving black rows 0..49 above and 350..399 below.
  ASSERT_TRUE(render.Render(400, 400));
  EXPECT_EQ(BufferPixel(render, 200, 0), kBlack);
  EXPECT_EQ(BufferPixel(render, 200, 49), kBlack);
  EXPECT_EQ(BufferPixel(render, 10, 50), kRed);
  EXPECT_EQ(BufferPixel(render, 390, 50), kGreen);
  EXPECT_EQ(BufferPixel(render, 10, 349), kBlue);
  EXPECT_EQ(BufferPixel(render, 390, 349), kWhite);
  EXPECT_EQ(BufferPixel(render, 200, 350), kBlack);
  EXPECT_EQ(BufferPixel(render, 200, 399), kBlack);
}

TEST(ImageRenderPixels, ReusedBufferIsBlackAgainAroundASmallerPicture) {
  CImageRender render;
  render.SetFit(false);
  render.SetImage(SolidImage(640, 480, kWhite));
  // The first render fills columns 0..639 with white. The second picture lands at columns 161..480
  // and rows 120..359, so the probes just outside it check that the leftover white was cleared to
  // black.
  ASSERT_TRUE(render.Render(641, 480));
  render.SetImage(SolidImage(320, 240, kGreen));
  ASSERT_TRUE(render.Render(641, 480));
  EXPECT_EQ(BufferPixel(render, 160, 240), kBlack);
  EXPECT_EQ(BufferPixel(render, 161, 240), kGreen);
  EXPECT_EQ(BufferPixel(render, 480, 240), kGreen);
  EXPECT_EQ(BufferPixel(render, 481, 240), kBlack);
  EXPECT_EQ(BufferPixel(render, 300, 119), kBlack);
  EXPECT_EQ(BufferPixel(render, 300, 120), kGreen);
}

TEST(ImageRenderPixels, NothingToDrawWithoutImageOrAfterReset) {
  CImageRender render;
  EXPECT_FALSE(render.Render(100, 100));
  render.SetImage(SolidImage(8, 8, kRed));
  // A zero-width target draws nothing but keeps the image, so the next render succeeds.
  EXPECT_FALSE(render.Render(0, 100));
  EXPECT_TRUE(render.Render(100, 100));
  render.Reset();
  EXPECT_FALSE(render.Render(100, 100));
  EXPECT_TRUE(render.Buffer().empty());

  // A picture whose pitch is too short for its width is refused, not overread.
  const CDecodedImagePtr good = SolidImage(8, 8, kRed);
  auto bad = std::make_shared<CDecodedImage>(*good);
  // Eight pixels need 24 bytes per row, so a pitch of 8 is too short.
  bad->pitch = 8;
  render.SetImage(bad);
  EXPECT_FALSE(render.Render(100, 100));
}

}  // namespace
