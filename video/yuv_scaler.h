#pragma once
#include <cstdint>
#include <vector>

#include "video/video_codec_kit.h"

// Scales a decoded YUV picture down (or up) in YUV, then converts it to
// 24-bit blue-green-red at the scaled size: the colour conversion then runs
// over the pixels shown, not over the camera's whole picture. Honours the
// picture's range (limited or full) and matrix (BT.601 or BT.709) as the
// full-size converter does.
//
// One object per thread (it keeps its working planes between calls). A
// format it has no path for is refused with Status::Error and nothing
// written, so the caller can take another converter.
class CYuvScaler {
 public:
  // Whether Convert has a path for the picture's pixel format.
  static bool Supports(const UMC::VideoData& in);
  // Writes height rows of width * 3 bytes at dst, rows pitch bytes apart.
  UMC::Status Convert(const UMC::VideoData& in, int32_t width, int32_t height, uint8_t* dst, int32_t pitch);

 private:
  std::vector<uint8_t> planes_;  // the scaled picture, I420
  std::vector<uint8_t> split_;   // NV12 chroma as two planes
};
