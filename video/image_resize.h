#pragma once
#include <cstdint>

struct SwsContext;

// Bilinear resize of one region of a 24-bit three-channel picture into a
// region of another. Rows are addressed by a start pointer and a signed row
// step in bytes, so a top-down picture can be read bottom-up (negative step)
// and land upright in a bottom-up bitmap. Keeps its scaler between calls;
// one object per thread.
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

  CImageResize() = default;
  ~CImageResize();
  CImageResize(const CImageResize&) = delete;
  CImageResize& operator=(const CImageResize&) = delete;

  // False (nothing written) for an empty or invalid region or when the
  // scaler cannot be made.
  bool ResizeLinear(const Region& src, const Target& dst);

 private:
  SwsContext* context_ = nullptr;
};
