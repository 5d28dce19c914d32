#include "platform/window/offscreen_surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Bounding box of the pixels that differ from the background.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Box InkBox(const COffscreenSurface& s, uint32_t background) {
  Box b;
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x)
      if (s.PixelAt(x, y) != background) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

TEST(OffscreenSurface, TextAlignments) {
  const int lineHeight = COffscreenSurface::LineHeight();
  ASSERT_GT(lineHeight, 8) << "DejaVu Sans not found";
  EXPECT_LE(lineHeight, 20);  // overlay lines are 20 pixels apart

  COffscreenSurface s;
  ASSERT_TRUE(s.Create(300, 100));
  s.Fill(0, 0, 0);
  s.SetTextColor(255, 255, 255);
  s.SetTextBackground(false);
  s.TextOut(150, 50, "CAPTION", COffscreenSurface::EAlign::CenterBaseline);
  Box b = InkBox(s, 0);
  EXPECT_NEAR((b.x0 + b.x1) / 2.0, 150, 2);
  EXPECT_LE(b.y1, 50);  // no descenders: ink ends on the baseline
  EXPECT_GE(b.y1, 47);

  s.Fill(0, 0, 0);
  s.SetTextBackground(true, 10, 20, 30);  // opaque: the whole cell is filled
  s.TextOut(10, 90, "gj 0.1", COffscreenSurface::EAlign::LeftBottom);
  b = InkBox(s, 0);
  EXPECT_EQ(b.x0, 10);
  EXPECT_EQ(b.y1, 89);  // the cell's bottom edge sits on y = 90
  EXPECT_NEAR(b.y0, 90 - lineHeight, 1);
  EXPECT_EQ(s.PixelAt(10, 89), 0x0A141Eu);
}

TEST(OffscreenSurface, BottomUpBufferLandsUprightAndClipped) {
  // 3 x 2 bottom-up: the first row in memory is the picture's bottom row.
  const int pitch = 12;
  std::vector<uint8_t> buffer(pitch * 2, 0);
  auto set = [&](int row, int x, uint8_t b, uint8_t g, uint8_t r) {
    buffer[row * pitch + x * 3] = b;
    buffer[row * pitch + x * 3 + 1] = g;
    buffer[row * pitch + x * 3 + 2] = r;
  };
  set(0, 0, 0, 0, 0xFF);  // bottom-left red
  set(1, 0, 0xFF, 0, 0);  // top-left blue
  set(1, 2, 0, 0xFF, 0);  // top-right green, outside the surface's width
  COffscreenSurface s;
  ASSERT_TRUE(s.Create(2, 3));
  s.Fill(1, 1, 1);
  s.DrawBottomUp(buffer.data(), 3, 2, pitch);
  EXPECT_EQ(s.PixelAt(0, 0), 0x0000FFu);
  EXPECT_EQ(s.PixelAt(0, 1), 0xFF0000u);
  EXPECT_EQ(s.PixelAt(1, 1), 0u);
  EXPECT_EQ(s.PixelAt(0, 2), 0x010101u);  // below the bitmap: untouched
  EXPECT_EQ(s.PixelAt(2, 0), 0u);          // outside the surface

  // Taller than the surface: the bitmap's top rows are shown, the rest skipped.
  std::vector<uint8_t> tall(pitch * 5, 0);
  tall[4 * pitch + 2] = 0x80;  // top row, red
  tall[0 * pitch + 2] = 0x40;  // bottom row, below the surface
  s.DrawBottomUp(tall.data(), 3, 5, pitch);
  EXPECT_EQ(s.PixelAt(0, 0), 0x800000u);
  EXPECT_EQ(s.PixelAt(0, 2), 0u);
  EXPECT_FALSE(s.Create(0, 5));
}

}  // namespace
