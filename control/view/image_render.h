#pragma once
#include <cstdint>
#include <vector>

#include "video/image_resize.h"
#include "video/new_image_callback.h"

class COffscreenSurface;

// Where the scaled picture goes: a source region of the image and a
// destination region of the target. Vertical offsets are measured from the
// bottom (source: from the image's last row; destination: from the target's
// bottom edge), as the bottom-up buffer is addressed.
struct CRenderGeometry {
  int32_t srcX = 0, srcY = 0, srcW = 0, srcH = 0;
  int32_t dstX = 0, dstY = 0, dstW = 0, dstH = 0;
};

// Scales the current image into an off-screen bottom-up 24-bit buffer of the
// target's size and puts it on a surface. Used on the painting thread only;
// the image handle it holds keeps the pixels unchanged while it scales them.
class CImageRender {
 public:
  CImageRender() = default;
  virtual ~CImageRender();

  void SetImage(CDecodedImagePtr image);
  void SetFit(bool fit) { fit_ = fit; dirty_ = true; }
  bool Fit() const { return fit_; }
  void SetView(double zoom, double slideX, double slideY);
  void MarkDirty() { dirty_ = true; }

  // Renders into a fresh black buffer of width x height and puts it at (0, 0).
  void Draw(COffscreenSurface& surface, int32_t width, int32_t height);
  // The rendering alone; false (buffer untouched) without an image or target.
  bool Render(int32_t width, int32_t height);
  void Reset();

  const std::vector<uint8_t>& Buffer() const { return buffer_; }
  int32_t BufferWidth() const { return bufferWidth_; }
  int32_t BufferHeight() const { return bufferHeight_; }
  int32_t BufferPitch() const { return Bgr24Pitch(bufferWidth_); }

  static CRenderGeometry Geometry(int32_t imageWidth, int32_t imageHeight, int32_t targetWidth, int32_t targetHeight,
                                  bool fit, double zoom, double slideX, double slideY);

 private:
  bool fit_ = true;
  double zoom_ = 1.0;
  double slideX_ = 0.5;
  double slideY_ = 0.5;
  int32_t targetWidth_ = 0, targetHeight_ = 0;
  int32_t bufferWidth_ = 0, bufferHeight_ = 0;
  CDecodedImagePtr image_;
  bool dirty_ = false;
  std::vector<uint8_t> buffer_;
  CImageResize resize_;
};
