#include "video/video_codec_kit.h"

#include <mutex>
#include <thread>

#include "video/ffmpeg_video_decoder.h"
#include "video/raw_video_decoder.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace UMC {

std::unique_ptr<VideoDecoder> CreateVideoDecoder(const std::string_view codecName) {
  if (codecName.find("h264") != std::string_view::npos) return std::make_unique<FFmpegVideoDecoder>(AV_CODEC_ID_H264);
  if (codecName.find("mp4v-es") != std::string_view::npos)
    return std::make_unique<FFmpegVideoDecoder>(AV_CODEC_ID_MPEG4);
  if (codecName.find("jpeg") != std::string_view::npos) return std::make_unique<FFmpegVideoDecoder>(AV_CODEC_ID_MJPEG);
  if (codecName.find("x-raw") != std::string_view::npos) return std::make_unique<RAWVideoDecoder>();
  return nullptr;
}

int DecoderThreadCount() { return std::thread::hardware_concurrency() > 2 ? 2 : 1; }

void InitKit() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

namespace {
// The JPEG formats only say "full range"; the converter wants the plain
// format plus the range, and warns about the old ones otherwise.
AVPixelFormat PlainFormat(int format, bool* fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return static_cast<AVPixelFormat>(format);
  }
}
}  // namespace

VideoProcessing::~VideoProcessing() { sws_freeContext(context_); }

Status VideoProcessing::ConvertToBgr24(const VideoData& in, uint8_t* dst, int32_t pitch) {
  if (dst == nullptr || in.width <= 0 || in.height <= 0 || pitch < 3LL * in.width) return Status::Error;
  bool fullRange = in.fullRange;
  const AVPixelFormat format = PlainFormat(in.format, &fullRange);
  if (context_ == nullptr || in.width != width_ || in.height != height_ || format != format_ ||
      fullRange != fullRange_ || in.colorSpace != colorSpace_) {
    sws_freeContext(context_);
    context_ = sws_getContext(in.width, in.height, format, in.width, in.height, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                              nullptr, nullptr, nullptr);
    width_ = in.width;
    height_ = in.height;
    format_ = format;
    fullRange_ = fullRange;
    colorSpace_ = in.colorSpace;
    if (context_ == nullptr) return Status::Error;
    const int space = in.colorSpace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(context_, sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
  const int dstPitches[4] = {pitch, 0, 0, 0};
  const int rows = sws_scale(context_, in.planes, in.pitches, 0, in.height, dstPlanes, dstPitches);
  return rows == in.height ? Status::Ok : Status::Error;
}

}  // namespace UMC
