#include "video/mjpeg_video_decoder.h"

#include <turbojpeg.h>


namespace UMC {

namespace {
// Damaged data only warns; stopping there hands the frame to libavcodec at
// once, which judges damaged frames as the channel always has. A progressive
// frame with an absurd number of scans is refused rather than decoded for
// seconds.
constexpr int kFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// The smallest of 1/1, 1/2, 1/4 and 1/8 (the factors the decoder reduces by
// without resampling) that still covers drawnWidth x drawnHeight; 1/1 for no
// drawn size.
tjscalingfactor ScaleFor(int width, int height, int drawnWidth, int drawnHeight) {
  tjscalingfactor best{1, 1};
  if (drawnWidth <= 0 || drawnHeight <= 0) return best;
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    const bool power = f.num == 1 && (f.denom == 1 || f.denom == 2 || f.denom == 4 || f.denom == 8);
    if (!power || f.denom <= best.denom) continue;
    if (TJSCALED(width, f) >= drawnWidth && TJSCALED(height, f) >= drawnHeight) best = f;
  }
  return best;
}
}  // namespace

void MJPEGVideoDecoder::CTurboDeleter::operator()(void* handle) const { tjDestroy(handle); }

MJPEGVideoDecoder::~MJPEGVideoDecoder() { Close(); }

Status MJPEGVideoDecoder::Init(int threads) {
  Close();
  threads_ = threads;
  turbo_.reset(tjInitDecompress());
  return turbo_ ? Status::Ok : Status::Error;
}

Status MJPEGVideoDecoder::Fallback(const uint8_t* data, size_t size, VideoData* out) {
  if (!fallback_) {
    auto decoder = std::make_unique<FFmpegVideoDecoder>(AV_CODEC_ID_MJPEG);
    if (decoder->Init(threads_) != Status::Ok) return Status::Error;
    fallback_ = std::move(decoder);
  }
  return fallback_->GetFrame(data, size, out);
}

Status MJPEGVideoDecoder::GetFrame(const uint8_t* data, size_t size, VideoData* out) {
  if (!turbo_ || out == nullptr) return Status::Error;
  if (data == nullptr) return fallback_ ? fallback_->GetFrame(nullptr, 0, out) : Status::NoPicture;
  return Fallback(data, size, out);
}

Status MJPEGVideoDecoder::GetFrameInto(const uint8_t* data, size_t size, Bgr24Target* target, VideoData* out) {
  if (data == nullptr || target == nullptr || target->data == nullptr) return GetFrame(data, size, out);
  if (!turbo_ || out == nullptr) return Status::Error;
  int width = 0, height = 0, subsampling = 0, colourSpace = 0;
  static_assert(sizeof(unsigned long) >= sizeof(size_t), "every frame size fits TurboJPEG's length");
  const auto length = static_cast<unsigned long>(size);
  if (tjDecompressHeader3(turbo_.get(), data, length, &width, &height, &subsampling, &colourSpace) == 0 && width > 0 &&
      height > 0) {
    if (Bgr24Bytes(width, height) > target->capacity) {
      // The same size whoever decodes it: too large for the buffer.
      out->width = width;
      out->height = height;
      return Status::Error;
    }
    const tjscalingfactor scale = ScaleFor(width, height, target->drawnWidth, target->drawnHeight);
    const int scaledWidth = TJSCALED(width, scale);
    const int scaledHeight = TJSCALED(height, scale);
    const auto pitch = static_cast<int>(Bgr24Bytes(scaledWidth, scaledHeight) / scaledHeight);
    if (tjDecompress2(turbo_.get(), data, length, target->data, scaledWidth, pitch, scaledHeight, TJPF_BGR,
                      kFlags) == 0) {
      out->width = width;
      out->height = height;
      target->written = true;
      target->writtenWidth = scaledWidth;
      target->writtenHeight = scaledHeight;
      return Status::Ok;
    }
  }
  return Fallback(data, size, out);
}

void MJPEGVideoDecoder::Close() {
  turbo_.reset();
  fallback_.reset();
}

void MJPEGVideoDecoder::Reset() {
  if (fallback_) fallback_->Reset();
}

}  // namespace UMC
