#pragma once
#include <cstdint>
#include <vector>

// Bilinear resize of one region of a 24-bit three-channel picture into a
// region of another. Rows are addressed by a start pointer and a signed row
// step in bytes, so a top-down picture can be read bottom-up (negative step)
// and land upright in a bottom-up bitmap. Equal sizes are a plain row copy.
// Pixel centres are aligned, and a region of one colour stays exactly that
// colour. Keeps its tables and row buffers between calls; one object per thread.
class CImageResize {
 public:
  struct Region {
    const uint8_t* data = nullptr;  // first row of the region (its top as the step sees it)
    int32_t step = 0;               // bytes from one row to the next; may be negative
    int32_t width = 0;
    int32_t height = 0;
  };
  struct Target {
    uint8_t* data = nullptr;
    int32_t step = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 3;  // 3: blue-green-red; 4: blue-green-red and one unused byte
  };

  // False (nothing written) for an empty or invalid region or without memory
  // for the working rows.
  bool ResizeLinear(const Region& src, const Target& dst);

 private:
  // Where one destination pixel (or row) reads: source index i and the
  // weight, out of 256, of index i + 1.
  struct CTaps {
    int32_t from = 0, to = 0;  // the sizes the taps were made for
    std::vector<int32_t> index;
    std::vector<uint16_t> fraction;
  };
  // The two weights of one destination pixel, each repeated for the four
  // bytes of a pixel, as the row filter multiplies them.
  struct alignas(16) CPixelWeights {
    uint16_t w[8];
  };

  bool ScaleToBgrx(const Region& src, const Target& dst);
  bool ScaleToBgr(const Region& src, const Target& dst);
  static void MakeTaps(int32_t from, int32_t to, CTaps& taps);
  // Source row y as 32-bit pixels plus one repeated pixel; converted once
  // while consecutive destination rows read it.
  const uint8_t* SourceRow(const Region& src, int32_t y);
  void FilterRow(const uint8_t* row, uint8_t* out, int32_t width) const;

  CTaps columns_, rows_;
  std::vector<int32_t> columnOffsets_;  // byte offset of each destination pixel's left source pixel
  std::vector<CPixelWeights> columnWeights_;
  std::vector<uint8_t> sourceRows_[2];
  int32_t sourceRowY_[2] = {-1, -1};
  std::vector<uint8_t> blended_;  // two source rows blended vertically
  std::vector<uint8_t> packed_;   // 32-bit result before packing into a 24-bit target
};
