#pragma once
#include <memory>

#include "video/ffmpeg_video_decoder.h"
#include "video/video_codec_kit.h"

namespace UMC {

// JPEG frames, one picture each. TurboJPEG decodes them straight into the
// caller's blue-green-red buffer, without a second pass for the colour
// conversion; a frame it refuses (a JPEG process it does not know, damaged
// data, a colour space it cannot turn into blue-green-red) goes to
// libavcodec, whose verdict then counts: a picture described in place, or an
// error. GetFrame alone always takes the libavcodec path. With a drawn size
// in the target, TurboJPEG decodes at 1/2, 1/4 or 1/8 scale when that still
// covers it, which skips most of the inverse transform's work.
class MJPEGVideoDecoder : public VideoDecoder {
 public:
  MJPEGVideoDecoder() = default;
  ~MJPEGVideoDecoder() override;

  Status Init(int threads) override;
  Status GetFrame(const uint8_t* data, size_t size, VideoData* out) override;
  Status GetFrameInto(const uint8_t* data, size_t size, Bgr24Target* target, VideoData* out) override;
  void Close() override;
  void Reset() override;

 private:
  // Made with the first frame TurboJPEG refuses, so that cameras whose
  // frames it takes never pay for a second decoder.
  Status Fallback(const uint8_t* data, size_t size, VideoData* out);

  struct CTurboDeleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, CTurboDeleter> turbo_;
  std::unique_ptr<FFmpegVideoDecoder> fallback_;
  int threads_ = 1;
};

}  // namespace UMC
