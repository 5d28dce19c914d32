#include "video/yuv_scaler.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

struct CChroma {
  int shiftX = 0, shiftY = 0;  // log2 of the chroma planes' subsampling
  bool interleaved = false;    // one UV plane (NV12)
};

bool ChromaOf(int format, CChroma* c) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: *c = {1, 1, false}; return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: *c = {1, 0, false}; return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: *c = {0, 0, false}; return true;
    case AV_PIX_FMT_NV12: *c = {1, 1, true}; return true;
    default: return false;
  }
}

bool IsFullRange(const UMC::VideoData& in) {
  switch (in.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P: return true;
    default: return in.fullRange;
  }
}

const libyuv::YuvConstants* MatrixOf(const UMC::VideoData& in) {
  const bool bt709 = in.colorSpace == AVCOL_SPC_BT709;
  if (IsFullRange(in)) return bt709 ? &libyuv::kYuvF709Constants : &libyuv::kYuvJPEGConstants;
  return bt709 ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants;
}

int Half(int n) { return (n + 1) / 2; }

// Bilinear, as the view scales full-size pictures: a tile looks as it did,
// for less work than box filtering.
constexpr libyuv::FilterMode kFilter = libyuv::kFilterBilinear;

}  // namespace

bool CYuvScaler::Supports(const UMC::VideoData& in) {
  CChroma c;
  return ChromaOf(in.format, &c);
}

UMC::Status CYuvScaler::Convert(const UMC::VideoData& in, int32_t width, int32_t height, uint8_t* dst, int32_t pitch) {
  CChroma c;
  if (!ChromaOf(in.format, &c) || dst == nullptr || in.width <= 0 || in.height <= 0 || width <= 0 || height <= 0 ||
      pitch < 3LL * width || in.planes[0] == nullptr || in.planes[1] == nullptr ||
      (!c.interleaved && in.planes[2] == nullptr))
    return UMC::Status::Error;
  const int chromaWidth = Half(width), chromaHeight = Half(height);
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  const size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
  const size_t needed = lumaBytes + 2 * chromaBytes;
  if (planes_.size() < needed) planes_.resize(needed);
  uint8_t* y = planes_.data();
  uint8_t* u = y + lumaBytes;
  uint8_t* v = u + chromaBytes;
  const libyuv::YuvConstants* matrix = MatrixOf(in);
  const uint8_t* srcU = in.planes[1];
  const uint8_t* srcV = in.planes[2];
  int srcPitchU = in.pitches[1], srcPitchV = in.pitches[2];
  // Every planar layout lands as 4:2:0 at the new size: each plane is scaled
  // on its own, chroma straight to half the new size.
  const int srcChromaWidth = (in.width + (1 << c.shiftX) - 1) >> c.shiftX;
  const int srcChromaHeight = (in.height + (1 << c.shiftY) - 1) >> c.shiftY;
  if (c.interleaved) {
    // The chroma is split into planes (a quarter of the luma's bytes), so
    // that one planar path serves every layout.
    const size_t split = static_cast<size_t>(srcChromaWidth) * srcChromaHeight;
    if (split_.size() < 2 * split) split_.resize(2 * split);
    libyuv::SplitUVPlane(in.planes[1], in.pitches[1], split_.data(), srcChromaWidth, split_.data() + split,
                         srcChromaWidth, srcChromaWidth, srcChromaHeight);
    srcU = split_.data();
    srcV = split_.data() + split;
    srcPitchU = srcPitchV = srcChromaWidth;
  }
  libyuv::ScalePlane(in.planes[0], in.pitches[0], in.width, in.height, y, width, width, height, kFilter);
  libyuv::ScalePlane(srcU, srcPitchU, srcChromaWidth, srcChromaHeight, u, chromaWidth, chromaWidth, chromaHeight,
                     kFilter);
  libyuv::ScalePlane(srcV, srcPitchV, srcChromaWidth, srcChromaHeight, v, chromaWidth, chromaWidth, chromaHeight,
                     kFilter);
  return libyuv::I420ToRGB24Matrix(y, width, u, chromaWidth, v, chromaWidth, dst, pitch, matrix, width, height) == 0
             ? UMC::Status::Ok
             : UMC::Status::Error;
}
