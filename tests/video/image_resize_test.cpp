#include "video/image_resize.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// A picture of w x h blue-green-red pixels filled by f(x, y) -> {b, g, r},
// in a buffer of exactly its size so that a read outside shows under ASan.
template <typename F>
std::vector<uint8_t> Picture(int w, int h, F f) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = f(x, y);
      for (int k = 0; k < 3; ++k) p[(static_cast<size_t>(y) * w + x) * 3 + k] = c[k];
    }
  return p;
}

struct SizeCase {
  int srcW, srcH, dstW, dstH;
};

TEST(ImageResize, OneColourStaysExactlyThatColourAtEverySize) {
  const SizeCase cases[] = {{1920, 1080, 1280, 720}, {640, 480, 400, 300}, {896, 499, 1264, 704}, {320, 240, 641, 480},
                            {7, 5, 3, 2},           {1, 1, 9, 7},          {9, 7, 1, 1},         {2, 3, 5, 1}};
  const std::array<uint8_t, 3> colours[] = {{255, 255, 255}, {0, 0, 255}, {17, 200, 99}};
  CImageResize resize;
  for (const auto& c : cases)
    for (const auto& colour : colours) {
      SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH);
      const auto src = Picture(c.srcW, c.srcH, [&](int, int) { return colour; });
      for (const int bpp : {3, 4}) {
        std::vector<uint8_t> dst(static_cast<size_t>(c.dstW) * c.dstH * bpp, 1);
        ASSERT_TRUE(resize.ResizeLinear({src.data(), c.srcW * 3, c.srcW, c.srcH},
                                        {dst.data(), c.dstW * bpp, c.dstW, c.dstH, bpp}));
        int wrong = 0;
        for (size_t i = 0; i < dst.size(); i += static_cast<size_t>(bpp))
          wrong += dst[i] != colour[0] || dst[i + 1] != colour[1] || dst[i + 2] != colour[2];
        EXPECT_EQ(wrong, 0) << bpp << " bytes per pixel";
      }
    }
}

TEST(ImageResize, InterpolatesBetweenPixelCentres) {
  // Two pixels, black and white, stretched to four: the centres of the new
  // pixels fall at -0.25, 0.25, 0.75 and 1.25 source pixels.
  const auto src = Picture(2, 1, [](int x, int) { return std::array<uint8_t, 3>{uint8_t(x * 255), 0, 0}; });
  std::vector<uint8_t> dst(4 * 4);
  CImageResize resize;
  ASSERT_TRUE(resize.ResizeLinear({src.data(), 6, 2, 1}, {dst.data(), 16, 4, 1, 4}));
  EXPECT_EQ((std::vector<int>{dst[0], dst[4], dst[8], dst[12]}), (std::vector<int>{0, 64, 191, 255}));

  // The same vertically, from two rows.
  const auto rows = Picture(1, 2, [](int, int y) { return std::array<uint8_t, 3>{0, uint8_t(y * 255), 0}; });
  std::vector<uint8_t> column(4 * 3);
  ASSERT_TRUE(resize.ResizeLinear({rows.data(), 3, 1, 2}, {column.data(), 3, 1, 4, 3}));
  EXPECT_EQ((std::vector<int>{column[1], column[4], column[7], column[10]}), (std::vector<int>{0, 64, 191, 255}));
}

TEST(ImageResize, NegativeStepsTurnTheRegionUpsideDown) {
  // Rows 0..3 of a 4-row picture have grey levels 0, 80, 160, 240; a copy
  // and a scale read from the last row upwards.
  const auto src = Picture(6, 4, [](int, int y) {
    const auto g = static_cast<uint8_t>(80 * y);
    return std::array<uint8_t, 3>{g, g, g};
  });
  const uint8_t* last = src.data() + 3 * 18;
  for (const int dstW : {6, 12}) {
    std::vector<uint8_t> dst(static_cast<size_t>(dstW) * 4 * 4);
    CImageResize resize;
    ASSERT_TRUE(resize.ResizeLinear({last, -18, 6, 4}, {dst.data(), dstW * 4, dstW, 4, 4}));
    for (int y = 0; y < 4; ++y) EXPECT_EQ(dst[static_cast<size_t>(y) * dstW * 4], 240 - 80 * y) << "width " << dstW;
  }
}

TEST(ImageResize, WritesOnlyItsTargetRegion) {
  // A 3 x 2 target inside a 5 x 4 bitmap; every other byte keeps its value.
  const auto src = Picture(8, 8, [](int, int) { return std::array<uint8_t, 3>{9, 9, 9}; });
  std::vector<uint8_t> bitmap(5 * 4 * 4, 0xAB);
  CImageResize resize;
  ASSERT_TRUE(resize.ResizeLinear({src.data(), 24, 8, 8}, {&bitmap[(1 * 5 + 1) * 4], 20, 3, 2, 4}));
  int changed = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      const uint8_t* p = &bitmap[(static_cast<size_t>(y) * 5 + x) * 4];
      if (inside) {
        EXPECT_EQ(p[0], 9);
      } else {
        changed += p[0] != 0xAB || p[1] != 0xAB || p[2] != 0xAB || p[3] != 0xAB;
      }
    }
  EXPECT_EQ(changed, 0);
}

TEST(ImageResize, RefusesEmptyRegionsAndOddPixelSizes) {
  const auto src = Picture(4, 4, [](int, int) { return std::array<uint8_t, 3>{1, 2, 3}; });
  std::vector<uint8_t> dst(64);
  CImageResize resize;
  EXPECT_FALSE(resize.ResizeLinear({nullptr, 12, 4, 4}, {dst.data(), 16, 4, 4, 4}));
  EXPECT_FALSE(resize.ResizeLinear({src.data(), 12, 0, 4}, {dst.data(), 16, 4, 4, 4}));
  EXPECT_FALSE(resize.ResizeLinear({src.data(), 12, 4, 4}, {dst.data(), 16, 4, 0, 4}));
  EXPECT_FALSE(resize.ResizeLinear({src.data(), 12, 4, 4}, {dst.data(), 16, 4, 4, 2}));
}

}  // namespace
