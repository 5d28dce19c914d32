/*
 * Draws the camera's synthetic 4:2:0 picture and reads it back. Fill writes the frame number as
 * black and white luma blocks, puts a white bar lower down and tints the chroma below the blocks.
 * The readers decode the same block layout through one template that takes a brightness callback
 * per pixel, so luma planes and BGR pixels share the decoding. BlocksPerRow and BarTop set the
 * layout that writer and readers must agree on.
 */
#include "app/camera/test_picture.h"

#include <algorithm>

namespace test_picture {
namespace {
constexpr uint8_t kWhite = 235;
constexpr uint8_t kBlack = 16;

// At least one block per row, so a picture narrower than a block still has a layout; a width of
// 320 gives 40.
int BlocksPerRow(int width) { return std::max(1, width / kBlock); }

// Average brightness of the 4x4 centre of a block.
template <class Sample>
int CentreLevel(int bx, int by, Sample sample) {
  // Only offsets 2 to 5 inside the block are summed, so blur or an offset of up to two pixels at
  // the block edges leaves the average unchanged.
  int sum = 0;
  for (int dy = 2; dy < 6; ++dy)
    for (int dx = 2; dx < 6; ++dx) sum += sample(bx * kBlock + dx, by * kBlock + dy);
  return sum / 16;
}

template <class Sample>
int ReadNumber(int width, int height, Sample sample) {
  // Below kMinSize the block grid cannot be relied on, so no number is read.
  if (width < kMinSize || height < kMinSize) return -1;
  const int perRow = BlocksPerRow(width);
  int n = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int level = CentreLevel(bit % perRow, bit / perRow, sample);
    // The threshold of 128 lies between kBlack and kWhite. Bits arrive most significant first, in
    // the order Fill writes them.
    n = (n << 1) | (level > 128 ? 1 : 0);
  }
  return n;
}
}  // namespace

bool ParseTint(const std::string& name, CTint& tint) {
  // Saturated enough to stay unmistakable over the dim luma gradient.
  static constexpr struct {
    const char* name;
    CTint tint;
  } kTints[] = {{"grey", {128, 128}}, {"red", {90, 220}}, {"green", {70, 70}}, {"blue", {220, 110}},
                {"magenta", {200, 200}}};
  // An unknown name leaves tint untouched.
  for (const auto& t : kTints)
    if (name == t.name) {
      tint = t.tint;
      return true;
    }
  return false;
}

// Ceiling division: a width of 320 needs 1 row and BarTop is 16; a width of 64 has 8 blocks per
// row, needs 2 rows and BarTop is 24.
int BitRows(int width) { return (kBits + BlocksPerRow(width) - 1) / BlocksPerRow(width); }
int BarTop(int width) { return (BitRows(width) + 1) * kBlock; }

void Fill(uint32_t n, int width, int height, uint8_t* y, int yStride, uint8_t* cb, int cbStride, uint8_t* cr,
          int crStride, CTint tint) {
  const int perRow = BlocksPerRow(width);
  const int barX = static_cast<int>(n % static_cast<uint32_t>(width));
  const int barTop = BarTop(width);
  for (int row = 0; row < height; ++row) {
    uint8_t* line = y + row * yStride;
    for (int x = 0; x < width; ++x) {
      uint8_t v = static_cast<uint8_t>(40 + x * 60 / width);  // dim gradient
      const int bx = x / kBlock, by = row / kBlock;
      const int bit = by * perRow + bx;
      // The bx < perRow test keeps leftover columns out of the number. With a width of 20 there
      // are 2 blocks per row, and columns 16 to 19 have bx 2, which would otherwise land on bit 2
      // of the next row.
      if (bx < perRow && bit < kBits) {
        // Bit 0 takes the top bit: n = 5 lights only bits 13 and 15.
        v = ((n >> (kBits - 1 - bit)) & 1) ? kWhite : kBlack;
      } else if (row >= barTop && x >= barX && x < barX + kBarWidth) {
        v = 255;
      }
      line[x] = v;
    }
  }
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int row = 0; row < ch; ++row) {
    for (int x = 0; x < cw; ++x) {
      // A gentle tint below the bit blocks; the blocks stay grey.
      const bool tinted = row * 2 >= barTop;
      // Cb rises by up to 31 across the width and Cr falls by up to 31 down the picture, both
      // clamped to a byte.
      cb[row * cbStride + x] = tinted ? static_cast<uint8_t>(std::min(255, tint.cb + (x * 32 / cw))) : 128;
      cr[row * crStride + x] = tinted ? static_cast<uint8_t>(std::max(0, tint.cr - (row * 32 / ch))) : 128;
    }
  }
}

int ReadFrameNumber(const uint8_t* y, int width, int height, int stride) {
  return ReadNumber(width, height, [&](int x, int row) { return int{y[row * stride + x]}; });
}

int ReadFrameNumberBgr(const uint8_t* bgr, int width, int height, int pitch) {
  return ReadNumber(width, height, [&](int x, int row) {
    const uint8_t* p = bgr + row * pitch + x * 3;
    return (p[0] + p[1] + p[2]) / 3;
  });
}

int ReadBarPositionBgr(const uint8_t* bgr, int width, int height, int pitch) {
  // Samples 4 rows below the bar's top, clamped to the last row. If clamping puts the row above
  // BarTop, the picture is too short to hold a bar.
  const int row = std::min(height - 1, BarTop(width) + 4);
  if (row < BarTop(width)) return -1;
  const uint8_t* line = bgr + row * pitch;
  // The background stays below 120; the bar is white.
  for (int x = 0; x < width; ++x)
    if ((line[x * 3] + line[x * 3 + 1] + line[x * 3 + 2]) / 3 > 170) return x;
  return -1;
}

}  // namespace test_picture
