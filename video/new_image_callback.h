#pragma once
#include <cstdint>
#include <memory>

// A decoded picture: 24-bit blue-green-red, rows top-down, row pitch
// ((width * 24 + 31) >> 3) & ~3. Published whole and never changed while
// anyone holds it, so a painter can scale it while the worker decodes the
// next one into another buffer.
//
// width x height is the size of the pixels. When the receiver draws the
// picture small (see INewImageCallback::DrawnSize) they may be fewer than
// the camera's: pictureWidth x pictureHeight is always the camera's picture
// size, the one to report and to place the picture by; the pixels cover the
// same whole picture, scaled. 0 there means "the same as the pixels".
struct CDecodedImage {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;

  int32_t PictureWidth() const { return pictureWidth > 0 ? pictureWidth : width; }
  int32_t PictureHeight() const { return pictureHeight > 0 ? pictureHeight : height; }
  // The pixels are fewer than the camera's picture.
  bool Reduced() const { return width != PictureWidth() || height != PictureHeight(); }
};
using CDecodedImagePtr = std::shared_ptr<const CDecodedImage>;

inline int32_t Bgr24Pitch(int32_t width) { return ((width * 24 + 31) >> 3) & ~3; }

// The size a receiver draws the whole picture at; 0 x 0 ("none") asks for
// the camera's full size.
struct CDrawnSize {
  int32_t width = 0;
  int32_t height = 0;
  // No size given: the picture is wanted at its full size.
  bool FullSize() const { return width <= 0 || height <= 0; }
  bool operator==(const CDrawnSize&) const = default;
};

// Told once per decoded frame, on the video worker thread. The receiver keeps
// the handle as long as it needs the pixels; it must not block.
class INewImageCallback {
 public:
  virtual ~INewImageCallback() = default;
  virtual void OnNewImage(CDecodedImagePtr image) = 0;
  // Asked once per frame on the video worker thread, before decoding; must
  // not block. A receiver that draws the picture smaller than the camera's
  // size may answer that size, and then gets pictures whose pixels are
  // reduced to no less than it (never larger than the camera's). Receivers
  // that do not answer get every picture at full size.
  virtual CDrawnSize DrawnSize() const { return {}; }
};
