#pragma once
#include <cstdint>
#include <memory>

// A decoded picture: 24-bit blue-green-red, rows top-down, row pitch
// ((width * 24 + 31) >> 3) & ~3. Published whole and never changed while
// anyone holds it, so a painter can scale it while the worker decodes the
// next one into another buffer.
struct CDecodedImage {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
};
using CDecodedImagePtr = std::shared_ptr<const CDecodedImage>;

inline int32_t Bgr24Pitch(int32_t width) { return ((width * 24 + 31) >> 3) & ~3; }

// Told once per decoded frame, on the video worker thread. The receiver keeps
// the handle as long as it needs the pixels; it must not block.
class INewImageCallback {
 public:
  virtual ~INewImageCallback() = default;
  virtual void OnNewImage(CDecodedImagePtr image) = 0;
};
