#pragma once
#include "video/ffmpeg_handles.h"
#include "video/video_codec_kit.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace UMC {

// H.264, MPEG-4 visual or JPEG decoding on libavcodec. H.264 runs with
// immediate output: a picture leaves as soon as its last slice is decoded,
// in decoding order, so frames of one NAL unit each are never held back.
class FFmpegVideoDecoder : public VideoDecoder {
 public:
  explicit FFmpegVideoDecoder(AVCodecID codecId) : codecId_(codecId) {}
  ~FFmpegVideoDecoder() override;

  Status Init(int threads) override;
  Status GetFrame(const uint8_t* data, size_t size, VideoData* out) override;
  void Close() override;
  void Reset() override;

 private:
  Status Receive(VideoData* out);

  const AVCodecID codecId_;
  AVCodecContextPtr context_;
  AVPacketPtr packet_;
  AVFramePtr frame_;
};

}  // namespace UMC
