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

// Scales the current image into a target of the window's size, addressed
// bottom-up, with black margins: into its own 24-bit bottom-up buffer, or
// straight into the off-screen surface (saving a copy per paint). The
// picture is placed by the camera's picture size; its pixels may be fewer
// (decoded for a small drawn size) and are read by mapping that placement
// onto them. Used on the
// painting thread only; the image handle it holds keeps the pixels unchanged
// while it scales them.
class CImageRender {
 public:
  CImageRender() = default;
  virtual ~CImageRender();

  void SetImage(CDecodedImagePtr image);
  void SetFit(bool fit) { fit_ = fit; dirty_ = true; }
  bool Fit() const { return fit_; }
  void SetView(double zoom, double slideX, double slideY);
  void MarkDirty() { dirty_ = true; }

  // Renders into the surface's top-left width x height; black without an image.
  void Draw(COffscreenSurface& surface, int32_t width, int32_t height);
  // Renders into the own buffer; false (buffer untouched) without an image or target.
  bool Render(int32_t width, int32_t height);
  void Reset();

  const std::vector<uint8_t>& Buffer() const { return buffer_; }
  int32_t BufferWidth() const { return bufferWidth_; }
  int32_t BufferHeight() const { return bufferHeight_; }
  int32_t BufferPitch() const { return Bgr24Pitch(bufferWidth_); }

  // Rows from the bottom: row r starts at bottomRow + r * step.
  struct Target {
    uint8_t* bottomRow;
    int32_t step;
    int32_t width, height;
    int32_t bytesPerPixel;
  };
  static CRenderGeometry Geometry(int32_t imageWidth, int32_t imageHeight, int32_t targetWidth, int32_t targetHeight,
                                  bool fit, double zoom, double slideX, double slideY);
  // The size the whole imageWidth x imageHeight picture is drawn at in such
  // a target; none when that is at least the picture's own size.
  static CDrawnSize DrawnSize(int32_t imageWidth, int32_t imageHeight, int32_t targetWidth, int32_t targetHeight,
                              bool fit, double zoom);
  // A source region in picture coordinates mapped onto pixels that cover the
  // same picture at another size; at least one pixel wide and high.
  static CRenderGeometry ToPixels(const CRenderGeometry& g, int32_t pictureWidth, int32_t pictureHeight,
                                  int32_t pixelWidth, int32_t pixelHeight);

 private:
  bool HasImage() const;
  void RenderTo(const Target& target);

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
