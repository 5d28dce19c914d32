/*
 * Builds inputs for the video tests: streams compressed with FFmpeg from painted BGR frames, Annex
 * B byte streams split into single NAL units, and raw frames with a text header followed by solid
 * I420 or NV12 planes. Encode sets up a codec context from EncodeOptions, paints each frame,
 * converts it with swscale to the encoder's pixel format and collects every packet. A final flush
 * collects the packets the encoder still holds.
 */
#include "tests/video/test_streams.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace test_streams {

// Lets tests skip cases whose encoder is missing from the linked FFmpeg.
bool HasEncoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

namespace {
// These deleters pass the address of their local copy because the FFmpeg free functions take a
// pointer to the pointer.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Receives packets until the encoder reports no more, copying each one before av_packet_unref
// releases its data.
void Drain(AVCodecContext* ctx, AVPacket* pkt, std::vector<Bytes>* out) {
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    out->emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
}
}  // namespace

// Returns an empty vector if the encoder, the pixel format name, opening the codec, the frame
// buffer or the scaler fails. If sending a frame fails, it stops early and returns the packets
// gathered so far.
std::vector<Bytes> Encode(const EncodeOptions& o, const Painter& paint) {
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_encoder_by_name(o.encoder.c_str());
  if (codec == nullptr) return {};
  std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
  const bool jpeg = o.encoder == "mjpeg" || o.encoder == "ljpeg";
  ctx->width = o.width;
  ctx->height = o.height;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  // JPEG encoders get the full-range YUVJ format; the others get limited-range 4:2:0.
  ctx->pix_fmt = jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  if (!o.pixelFormat.empty()) ctx->pix_fmt = av_get_pix_fmt(o.pixelFormat.c_str());
  if (ctx->pix_fmt == AV_PIX_FMT_NONE) return {};
  ctx->gop_size = o.gop;
  ctx->max_b_frames = o.bFrames ? 2 : 0;
  ctx->thread_count = 1;
  if (o.bitRate > 0) ctx->bit_rate = o.bitRate;
  if (o.encoder == "libx265") {
    // As cameras send it: no B-frames, no look-ahead, one slice per picture.
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x265-params", "log-level=error:scenecut=0:bframes=0", 0);
  }
  if (o.encoder == "libx264") {
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    if (!o.bFrames) av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", o.bFrames ? "keyint_min=1:scenecut=0" : "keyint_min=1:scenecut=0:bframes=0", 0);
  } else {
    ctx->qmin = 2;
    ctx->qmax = 8;
  }
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return {};

  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  frame->format = ctx->pix_fmt;
  frame->width = o.width;
  frame->height = o.height;
  // Alignment 0 lets FFmpeg choose the plane alignment and line sizes.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());

  // The full-range JPEG format makes the converter produce full-range samples.
  SwsContext* sws = sws_getContext(o.width, o.height, AV_PIX_FMT_BGR24, o.width, o.height, ctx->pix_fmt,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (sws == nullptr) return {};
  std::vector<uint8_t> bgr(static_cast<size_t>(o.width) * o.height * 3);
  std::vector<Bytes> out;
  for (int i = 0; i < o.frames; ++i) {
    // The encoder may still reference the previous frame's buffers, so the frame is made writable
    // before painting over it.
    if (av_frame_make_writable(frame.get()) < 0) break;
    paint(i, bgr.data(), o.width, o.height);
    const uint8_t* src[4] = {bgr.data(), nullptr, nullptr, nullptr};
    const int srcPitch[4] = {o.width * 3, 0, 0, 0};
    sws_scale(sws, src, srcPitch, 0, o.height, frame->data, frame->linesize);
    frame->pts = i;
    frame->pict_type = (o.gop > 0 && i % o.gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0) break;
    Drain(ctx.get(), pkt.get(), &out);
  }
  // A null frame puts the encoder into flush mode, so packets it was still holding, such as those
  // from B-frame reordering, come out in this last drain.
  avcodec_send_frame(ctx.get(), nullptr);
  Drain(ctx.get(), pkt.get(), &out);
  sws_freeContext(sws);
  return out;
}

std::vector<Bytes> EncodeSolid(const EncodeOptions& options, const std::vector<Bgr>& colours) {
  EncodeOptions o = options;
  // One frame is encoded per colour, and frame index i is painted entirely in colours[i].
  o.frames = static_cast<int>(colours.size());
  return Encode(o, [&](int index, uint8_t* bgr, int width, int height) {
    const Bgr c = colours[static_cast<size_t>(index)];
    for (int p = 0; p < width * height; ++p) {
      bgr[3 * p] = c.b;
      bgr[3 * p + 1] = c.g;
      bgr[3 * p + 2] = c.r;
    }
  });
}

void PaintPattern(int index, uint8_t* bgr, int width, int height) {
  // The 64x64 box moves 7 pixels right and 3 down per frame, wrapping within the picture. For
  // example, with width 320, frame 10 gives boxX = 70 % 256 = 70. In pictures 64 or fewer pixels
  // across, the modulus is 1, so the box stays at 0.
  const int boxX = (index * 7) % (width > 64 ? width - 64 : 1);
  const int boxY = (index * 3) % (height > 64 ? height - 64 : 1);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bgr + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const bool box = x >= boxX && x < boxX + 64 && y >= boxY && y < boxY + 64;
      // Gradients that scroll, plus a little hashed texture so that the
      // encoder has real residuals to code.
      const uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y + index) * 40503u);
      // Inside the box, pixels are BGR (255, 255, 0). h >> 29 adds 0 to 7 to blue and h >> 30 adds
      // 0 to 3 to red.
      row[3 * x] = box ? 255 : static_cast<uint8_t>(x + index * 2 + (h >> 29));
      row[3 * x + 1] = box ? 255 : static_cast<uint8_t>(y * 2 + index);
      row[3 * x + 2] = box ? 0 : static_cast<uint8_t>((x + y) / 2 + (h >> 30));
    }
  }
}

std::vector<Bytes> SplitNalUnits(const Bytes& b) {
  std::vector<Bytes> out;
  // Finds 00 00 01 codes, records each unit's header offset and skips past the code so its bytes
  // are not matched again. Each unit ends 3 bytes before the next header, minus any trailing zero
  // bytes, and is output behind a four-byte 00 00 00 01. For example, 0 0 0 1 67 AA 0 0 1 68
  // splits into {0,0,0,1,67,AA} and {0,0,0,1,68}.
  auto startCodeAt = [&](size_t i) { return i + 3 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1; };
  std::vector<size_t> starts;  // offsets of the NAL unit headers
  for (size_t i = 0; i + 3 <= b.size(); ++i)
    if (startCodeAt(i)) {
      starts.push_back(i + 3);
      i += 2;
    }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
    while (end > starts[k] && b[end - 1] == 0) --end;  // zero byte of a four-byte code, trailing zeros
    Bytes nal = {0, 0, 0, 1};
    nal.insert(nal.end(), b.begin() + static_cast<long>(starts[k]), b.begin() + static_cast<long>(end));
    out.push_back(std::move(nal));
  }
  return out;
}

// Splits every packet in turn and joins the units in packet order.
std::vector<Bytes> SplitNalUnits(const std::vector<Bytes>& packets) {
  std::vector<Bytes> out;
  for (const auto& p : packets)
    for (auto& nal : SplitNalUnits(p)) out.push_back(std::move(nal));
  return out;
}

int NalType(const Bytes& nal) {
  // Returns the low five bits of the byte after the first 00 00 01, or -1 if no start code has a
  // byte after it.
  for (size_t i = 0; i + 3 < nal.size(); ++i)
    if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 1) return nal[i + 3] & 0x1F;
  return -1;
}

// Writes the header in the form the raw parser accepts and appends the planes without checking
// them, so tests can build short or mismatched frames.
Bytes RawFrame(const std::string& format, int width, int height, const Bytes& planes) {
  const std::string header = "image-width: " + std::to_string(width) + "\r\nimage-height: " + std::to_string(height) +
                             "\r\nimage-format: " + format + "\r\n\r\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), planes.begin(), planes.end());
  return out;
}

Bytes SolidI420(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  // Chroma dimensions round up; for example, 5x3 gives 15 Y bytes plus 3x2 = 6 bytes each of U and
  // V, 27 in all.
  const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  Bytes out(static_cast<size_t>(width) * height, y);
  out.insert(out.end(), cw * ch, u);
  out.insert(out.end(), cw * ch, v);
  return out;
}

Bytes SolidNv12(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  // Y rows are padded to an even width, and each chroma row holds p/2 UV pairs. For example, 5x2
  // gives p = 6, 12 Y bytes and 3 pairs, the same 18 bytes as the hand-built NV12 frame.
  const size_t p = static_cast<size_t>(width + (width & 1)), ch = (height + 1) / 2;
  Bytes out(p * height, y);
  for (size_t i = 0; i < p * ch / 2; ++i) {
    out.push_back(u);
    out.push_back(v);
  }
  return out;
}

}  // namespace test_streams
