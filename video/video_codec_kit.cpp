/*
 * Supplies the codec kit's shared parts. CreateVideoDecoder picks a decoder class by the codec the
 * name maps to, InitKit silences FFmpeg logging once per process, and VideoProcessing converts
 * pictures to BGR24 with swscale. ConvertToBgr24 keeps one swscale context, keyed on input size,
 * output size, format, range and colour space, and rebuilds it when any of them changes. An
 * unpadded source is first copied by PadSource into source_ with 64-byte-aligned rows. Output
 * whose width is not a multiple of 16 goes through target_ and is copied row by row into the
 * caller's buffer.
 */
#include "video/video_codec_kit.h"

#include <mutex>
#include <thread>

#include "video/ffmpeg_video_decoder.h"
#include "video/mjpeg_video_decoder.h"
#include "video/raw_video_decoder.h"
#include "video/video_codec.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace UMC {

std::unique_ptr<VideoDecoder> CreateVideoDecoder(const std::string_view codecName) {
  switch (VideoCodecOf(codecName).codec) {
    case EVideoCodec::H264:
      return std::make_unique<FFmpegVideoDecoder>(AV_CODEC_ID_H264);
    case EVideoCodec::H265:
      return std::make_unique<FFmpegVideoDecoder>(AV_CODEC_ID_HEVC);
    case EVideoCodec::Mpeg4:
      return std::make_unique<FFmpegVideoDecoder>(AV_CODEC_ID_MPEG4);
    case EVideoCodec::Jpeg:
      return std::make_unique<MJPEGVideoDecoder>();
    case EVideoCodec::Raw:
      return std::make_unique<RAWVideoDecoder>();
    default:
      return nullptr;
  }
}

// Two decoding threads when more than two cores are reported, else one, also when
// hardware_concurrency returns 0.
int DecoderThreadCount() { return std::thread::hardware_concurrency() > 2 ? 2 : 1; }

void InitKit() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

namespace {
// The JPEG formats only say "full range"; the converter wants the plain
// format plus the range, and warns about the old ones otherwise.
AVPixelFormat PlainFormat(int format, bool* fullRange) {
  // The full-range JPEG formats map to their plain format and set *fullRange; any other format
  // keeps its value and leaves *fullRange as the caller set it.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return static_cast<AVPixelFormat>(format);
  }
}

constexpr int kBlock = 64;  // row alignment and tail padding of the working copies
constexpr int kDirectWidthMultiple = 16;

// Rounds up to a multiple of 64: Align(100) is 128, Align(64) stays 64.
int Align(int64_t n) { return static_cast<int>((n + kBlock - 1) / kBlock * kBlock); }
}  // namespace

VideoProcessing::~VideoProcessing() = default;

bool VideoProcessing::PadSource(const VideoData& in, VideoData* padded) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in.format));
  int rowBytes[4] = {};
  if (desc == nullptr || av_image_fill_linesizes(rowBytes, static_cast<AVPixelFormat>(in.format), in.width) < 0)
    return false;
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(in.format));
  int rows[4] = {};
  size_t total = kBlock;
  for (int i = 0; i < planes; ++i) {
    const bool chroma = i == 1 || i == 2;
    // Planes 1 and 2 are chroma, with rows shifted down by the format's vertical shift and rounded
    // up: 1081 rows with shift 1 give 541.
    rows[i] = chroma ? AV_CEIL_RSHIFT(in.height, desc->log2_chroma_h) : in.height;
    total += static_cast<size_t>(Align(rowBytes[i])) * rows[i];
  }
  // source_ only grows and is reused across frames; padded's planes point into it until the next
  // PadSource.
  if (source_.size() < total) source_.resize(total);
  *padded = in;
  uint8_t* out = source_.data();
  for (int i = 0; i < planes; ++i) {
    const int pitch = Align(rowBytes[i]);
    av_image_copy_plane(out, pitch, in.planes[i], in.pitches[i], rowBytes[i], rows[i]);
    padded->planes[i] = out;
    padded->pitches[i] = pitch;
    out += static_cast<size_t>(pitch) * rows[i];
  }
  padded->padded = true;
  return true;
}

Status VideoProcessing::ConvertToBgr24(const VideoData& in, uint8_t* dst, int32_t pitch) {
  return ConvertToBgr24(in, dst, pitch, in.width, in.height);
}

Status VideoProcessing::ConvertToBgr24(const VideoData& in, uint8_t* dst, int32_t pitch, int32_t outWidth,
                                       int32_t outHeight) {
  if (dst == nullptr || in.planes[0] == nullptr || in.width <= 0 || in.height <= 0 || outWidth <= 0 ||
      outHeight <= 0 || pitch < 3LL * outWidth)
    return Status::Error;
  bool fullRange = in.fullRange;
  const AVPixelFormat format = PlainFormat(in.format, &fullRange);
  if (!context_ || in.width != width_ || in.height != height_ || outWidth != outWidth_ || outHeight != outHeight_ ||
      format != format_ || fullRange != fullRange_ || in.colorSpace != colorSpace_) {
    context_.reset(sws_getContext(in.width, in.height, format, outWidth, outHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr));
    // The keys are stored even when sws_getContext fails, but the null context_ makes the next
    // call try again.
    width_ = in.width;
    height_ = in.height;
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    format_ = format;
    fullRange_ = fullRange;
    colorSpace_ = in.colorSpace;
    if (!context_) return Status::Error;
    // BT.709 sources use its coefficients, others swscale's default; the output is full range with
    // neutral brightness, contrast and saturation (0, 1<<16, 1<<16).
    const int space = in.colorSpace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(context_.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  VideoData copy;
  const VideoData* src = &in;
  if (!in.padded) {
    if (!PadSource(in, &copy)) return Status::Error;
    src = &copy;
  }
  // A width of 100 rounds up to 112 pixels, 336 bytes, which Align makes an outPitch of 384 in
  // target_.
  const bool direct = outWidth % kDirectWidthMultiple == 0;
  const int rowBytes = outWidth * 3;
  // The vector code converts whole blocks only when a row has room for them;
  // otherwise it leaves the last pixels of each row unconverted.
  const int outPitch =
      direct ? pitch : Align(int64_t{(outWidth + kDirectWidthMultiple - 1) / kDirectWidthMultiple} *
                             kDirectWidthMultiple * 3);
  if (!direct) {
    const size_t needed = static_cast<size_t>(outPitch) * outHeight + kBlock;
    if (target_.size() < needed) target_.resize(needed);
  }
  uint8_t* dstPlanes[4] = {direct ? dst : target_.data(), nullptr, nullptr, nullptr};
  const int dstPitches[4] = {outPitch, 0, 0, 0};
  const int rows = sws_scale(context_.get(), src->planes, src->pitches, 0, in.height, dstPlanes, dstPitches);
  if (rows != outHeight) return Status::Error;
  // Copies only rowBytes of each row, so the caller's bytes past 3*outWidth in a row stay
  // untouched.
  if (!direct) av_image_copy_plane(dst, pitch, target_.data(), outPitch, rowBytes, outHeight);
  return Status::Ok;
}

}  // namespace UMC
