/*
 * Places a decoded picture in a bottom-up target and scales it there. Geometry picks a scale (the
 * fit of the whole picture, or the set zoom) and lets PlaceAxis split each axis into a source span
 * and a destination span; ToPixels moves the source spans from picture size to the size of the
 * decoded pixels; RenderTo blackens the margins and gives both spans to CImageResize. Render aims
 * RenderTo at the object's own buffer and Draw at an off-screen surface; each render clears
 * dirty_.
 */
#include "control/view/image_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/window/offscreen_surface.h"

namespace {

// NaN fails both comparisons, so it gives 0, as do values beyond about two billion, instead of an
// out-of-range cast.
int32_t Trunc(double v) {
  if (!(v > -2e9 && v < 2e9)) return 0;
  return static_cast<int32_t>(v);
}

struct Axis {
  int32_t src = 0, srcLen = 0, dst = 0, dstLen = 0;
};

// One axis of the placement: fill the target and pan when the scaled picture
// is larger, else centre it with an odd spare pixel on the low side.
Axis PlaceAxis(int32_t image, int32_t target, double scale, double slide) {
  Axis a;
  // With image 640, target 400 and scale 1, scaled is 640 and visible is 400, so the pan branch
  // runs; at slide 0.5, src is Trunc(240 * 0.5 + 0.5) = 120. At scale 0.5, scaled is 320, the
  // centre branch runs and dst is Trunc(81 * 0.5) = 40.
  const int32_t scaled = Trunc(image * scale + 0.5);
  const int32_t visible = Trunc(target * (1.0 / scale) + 0.5);
  if (scaled > target) {
    a.dst = 0;
    a.dstLen = target;
    a.srcLen = std::clamp(visible, 1, image);
    // The offset stays within image - srcLen, so the span never runs past the picture whatever the
    // slide.
    a.src = std::clamp(Trunc((image - a.srcLen) * slide + 0.5), 0, image - a.srcLen);
  } else {
    a.src = 0;
    a.srcLen = image;
    a.dstLen = std::max(scaled, 0);
    // With target 401 the spare is 81 pixels and dst is Trunc(82 * 0.5) = 41, so the odd pixel
    // goes below or to the left of the picture.
    a.dst = std::clamp(Trunc((target - a.dstLen + 1) * 0.5), 0, target - a.dstLen);
  }
  return a;
}

}  // namespace

CImageRender::~CImageRender() = default;

void CImageRender::SetImage(CDecodedImagePtr image) {
  image_ = std::move(image);
  dirty_ = true;
}

void CImageRender::SetView(double zoom, double slideX, double slideY) {
  zoom_ = zoom;
  slideX_ = slideX;
  slideY_ = slideY;
  dirty_ = true;
}

CRenderGeometry CImageRender::Geometry(int32_t imageWidth, int32_t imageHeight, int32_t targetWidth,
                                       int32_t targetHeight, bool fit, double zoom, double slideX, double slideY) {
  CRenderGeometry g;
  if (imageWidth <= 0 || imageHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return g;
  const double scale = fit ? std::min(static_cast<double>(targetWidth) / imageWidth,
                                      static_cast<double>(targetHeight) / imageHeight)
                           : zoom;
  if (!(scale > 0) || !std::isfinite(scale)) return g;
  const Axis h = PlaceAxis(imageWidth, targetWidth, scale, slideX);
  // Vertical source offsets count from the last row, so the slide is flipped: slideY 0 gives src =
  // image - srcLen, which shows the top of the picture.
  const Axis v = PlaceAxis(imageHeight, targetHeight, scale, 1.0 - slideY);
  g.srcX = h.src;
  g.srcW = h.srcLen;
  g.dstX = h.dst;
  g.dstW = h.dstLen;
  g.srcY = v.src;
  g.srcH = v.srcLen;
  g.dstY = v.dst;
  g.dstH = v.dstLen;
  return g;
}

CDrawnSize CImageRender::DrawnSize(int32_t imageWidth, int32_t imageHeight, int32_t targetWidth,
                                   int32_t targetHeight, bool fit, double zoom) {
  if (imageWidth <= 0 || imageHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return {};
  const double scale = fit ? std::min(static_cast<double>(targetWidth) / imageWidth,
                                      static_cast<double>(targetHeight) / imageHeight)
                           : zoom;
  // Only a reduction has a drawn size; a scale of 1 or more, or one that is not positive or
  // finite, gives the empty size.
  if (!(scale > 0) || !std::isfinite(scale) || scale >= 1.0) return {};
  const CDrawnSize drawn{std::clamp(Trunc(imageWidth * scale + 0.5), 1, imageWidth),
                         std::clamp(Trunc(imageHeight * scale + 0.5), 1, imageHeight)};
  // Rounding can bring both sides back to full size, and then the result is also empty.
  if (drawn.width >= imageWidth && drawn.height >= imageHeight) return {};
  return drawn;
}

CRenderGeometry CImageRender::ToPixels(const CRenderGeometry& g, int32_t pictureWidth, int32_t pictureHeight,
                                       int32_t pixelWidth, int32_t pixelHeight) {
  // Equal sizes mean the placement is already in pixels.
  if (pictureWidth == pixelWidth && pictureHeight == pixelHeight) return g;
  CRenderGeometry p = g;
  const double kx = static_cast<double>(pixelWidth) / pictureWidth;
  const double ky = static_cast<double>(pixelHeight) / pictureHeight;
  const auto map = [](int32_t from, int32_t len, double k, int32_t limit, int32_t& outFrom, int32_t& outLen) {
    // Only source spans are mapped, because the destination is already in target pixels. With
    // picture 1280, pixels 640 (k 0.5), src 101 and length 3: a = Trunc(51.0) = 51 and b =
    // Trunc(52.5) = 52, so the length is 1. Clamping b to a + 1 keeps at least one pixel.
    const int32_t a = std::clamp(Trunc(from * k + 0.5), 0, limit - 1);
    const int32_t b = std::clamp(Trunc((from + len) * k + 0.5), a + 1, limit);
    outFrom = a;
    outLen = b - a;
  };
  map(g.srcX, g.srcW, kx, pixelWidth, p.srcX, p.srcW);
  map(g.srcY, g.srcH, ky, pixelHeight, p.srcY, p.srcH);
  return p;
}

bool CImageRender::HasImage() const {
  // RenderTo reads 3 bytes per pixel, so each row must hold at least width * 3 bytes.
  return image_ && image_->pixels && image_->width > 0 && image_->height > 0 && image_->pitch >= image_->width * 3;
}

void CImageRender::RenderTo(const Target& t) {
  const CDecodedImage& image = *image_;
  const int32_t pictureWidth = image.PictureWidth(), pictureHeight = image.PictureHeight();
  CRenderGeometry g = Geometry(pictureWidth, pictureHeight, t.width, t.height, fit_, zoom_, slideX_, slideY_);
  // An empty span on either axis leaves nothing to scale, and the whole target is blackened.
  const bool drawn = g.srcW > 0 && g.srcH > 0 && g.dstW > 0 && g.dstH > 0;
  if (drawn) g = ToPixels(g, pictureWidth, pictureHeight, image.width, image.height);
  // Black wherever the picture does not land.
  const size_t rowBytes = static_cast<size_t>(t.width) * t.bytesPerPixel;
  for (int32_t r = 0; r < t.height; ++r) {
    uint8_t* row = t.bottomRow + static_cast<ptrdiff_t>(r) * t.step;
    // Rows outside the destination band are cleared whole. Rows inside it lose only their left and
    // right margins, because the resizer writes the middle.
    if (!drawn || r < g.dstY || r >= g.dstY + g.dstH) {
      std::memset(row, 0, rowBytes);
      continue;
    }
    std::memset(row, 0, static_cast<size_t>(g.dstX) * t.bytesPerPixel);
    const size_t right = static_cast<size_t>(g.dstX + g.dstW) * t.bytesPerPixel;
    std::memset(row + right, 0, rowBytes - right);
  }
  dirty_ = false;
  if (!drawn) return;
  // The source starts at row height - 1 - srcY and steps by -pitch. This walks the image upward,
  // so its rows line up with the target's bottom-up rows.
  const uint8_t* lastRow = image.pixels + static_cast<size_t>(image.height - 1 - g.srcY) * image.pitch +
                           static_cast<size_t>(g.srcX) * 3;
  const CImageResize::Region src{lastRow, -image.pitch, g.srcW, g.srcH};
  const CImageResize::Target dst{t.bottomRow + static_cast<ptrdiff_t>(g.dstY) * t.step +
                                     static_cast<ptrdiff_t>(g.dstX) * t.bytesPerPixel,
                                 t.step, g.dstW, g.dstH, t.bytesPerPixel};
  resize_.ResizeLinear(src, dst);
}

bool CImageRender::Render(int32_t width, int32_t height) {
  if (!HasImage() || width <= 0 || height <= 0) return false;
  targetWidth_ = width;
  targetHeight_ = height;
  const int32_t pitch = Bgr24Pitch(width);
  const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(height);
  try {
    // The buffer is reallocated only when its byte count changes. On allocation failure it is
    // emptied and its sizes are set to 0, so the recorded size never claims memory it lacks.
    if (buffer_.size() != bytes) buffer_.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    buffer_.clear();
    bufferWidth_ = bufferHeight_ = 0;
    return false;
  }
  bufferWidth_ = width;
  bufferHeight_ = height;
  RenderTo({buffer_.data(), pitch, width, height, 3});
  return true;
}

void CImageRender::Draw(COffscreenSurface& surface, int32_t width, int32_t height) {
  // Clamped to the surface so the rows and margins written never pass its edges.
  width = std::min(width, surface.Width());
  height = std::min(height, surface.Height());
  if (width <= 0 || height <= 0) return;
  if (!HasImage()) {
    surface.FillRect(0, 0, width, height, 0, 0, 0);
    return;
  }
  targetWidth_ = width;
  targetHeight_ = height;
  // The surface is top-down: seen from its last row with a negative step it
  // is the bottom-up target the scaling writes.
  uint8_t* bottom = surface.MutablePixels() + static_cast<ptrdiff_t>(height - 1) * surface.Pitch();
  RenderTo({bottom, -surface.Pitch(), width, height, COffscreenSurface::kBytesPerPixel});
}

void CImageRender::Reset() {
  image_.reset();
  // Swapping with an empty vector releases the memory, which clear would keep.
  std::vector<uint8_t>().swap(buffer_);
  bufferWidth_ = bufferHeight_ = 0;
  targetWidth_ = targetHeight_ = 0;
  dirty_ = false;
}
