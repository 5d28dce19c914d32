#include "control/view/picture_file.h"

#include <cstdio>
#include <memory>

#include "video/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

bool WritePicturePng(const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
                     int bytesPerPixel) {
  const int bpp = bytesPerPixel;
  if (!pixels || width <= 0 || height <= 0 || (bpp != 3 && bpp != 4) || pitch < width * bpp) return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return false;
  AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
  AVFramePtr frame(av_frame_alloc());
  AVPacketPtr packet(av_packet_alloc());
  if (!ctx || !frame || !packet) return false;
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  ctx->time_base = {1, 1};
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = pixels + static_cast<size_t>(y) * pitch;
    uint8_t* out = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      out[3 * x] = in[bpp * x + 2];
      out[3 * x + 1] = in[bpp * x + 1];
      out[3 * x + 2] = in[bpp * x];
    }
  }
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_receive_packet(ctx.get(), packet.get()) < 0)
    return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  return std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file.get()) ==
         static_cast<size_t>(packet->size);
}
