#include "video/image_resize.h"

extern "C" {
#include <libswscale/swscale.h>
}

CImageResize::~CImageResize() { sws_freeContext(context_); }

bool CImageResize::ResizeLinear(const Region& src, const Target& dst) {
  if (!src.data || !dst.data || src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0)
    return false;
  if (dst.bytesPerPixel != 3 && dst.bytesPerPixel != 4) return false;
  // Full-resolution chroma in and out keeps thin coloured edges from bleeding
  // through the scaler's internal colour space.
  const int flags = SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  const AVPixelFormat out = dst.bytesPerPixel == 4 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
  context_ = sws_getCachedContext(context_, src.width, src.height, AV_PIX_FMT_BGR24, dst.width, dst.height, out,
                                  flags, nullptr, nullptr, nullptr);
  if (!context_) return false;
  const uint8_t* srcSlice[4] = {src.data, nullptr, nullptr, nullptr};
  const int srcStride[4] = {src.step, 0, 0, 0};
  uint8_t* dstSlice[4] = {dst.data, nullptr, nullptr, nullptr};
  const int dstStride[4] = {dst.step, 0, 0, 0};
  return sws_scale(context_, srcSlice, srcStride, 0, src.height, dstSlice, dstStride) > 0;
}
