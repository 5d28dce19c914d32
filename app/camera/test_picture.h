#pragma once
#include <cstdint>
#include <string>

// The camera's synthetic picture. Its frame number is written in 8x8 blocks
// (16 bits, most significant first, row by row from the top left, white for
// 1), and a bright vertical bar 4 pixels wide stands at x = frame number mod
// width below them, so a decoded picture shows which frame it is and whether
// it was placed right.
namespace test_picture {

constexpr int kBlock = 8;
constexpr int kBits = 16;
constexpr int kBarWidth = 4;
constexpr int kMinSize = 32;

// Rows of bit blocks; the bar starts one block below them.
int BitRows(int width);
int BarTop(int width);

// The chroma below the bit blocks, so that cameras side by side (a camera
// wall) can be told apart; the default is the gentle grey-blue tint.
struct CTint {
  uint8_t cb = 128;
  uint8_t cr = 128;
};
// "grey", "red", "green", "blue" or "magenta"; false for any other name.
bool ParseTint(const std::string& name, CTint& tint);

// Fills planar 4:2:0 (Y, Cb, Cr) of the picture for frame n. Chroma planes
// have (w + 1) / 2 by (h + 1) / 2 samples.
void Fill(uint32_t n, int width, int height, uint8_t* y, int yStride, uint8_t* cb, int cbStride, uint8_t* cr,
          int crStride, CTint tint = {});

// Reads the frame number back from a luma plane or from 24-bit
// blue-green-red pixels; -1 when the picture is too small.
int ReadFrameNumber(const uint8_t* y, int width, int height, int stride);
int ReadFrameNumberBgr(const uint8_t* bgr, int width, int height, int pitch);
// The x of the bar's left edge in 24-bit blue-green-red pixels; -1 when no bar is seen.
int ReadBarPositionBgr(const uint8_t* bgr, int width, int height, int pitch);

}  // namespace test_picture
