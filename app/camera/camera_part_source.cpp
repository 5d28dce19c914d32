/*
 * Builds the body bytes of each part the test camera sends, from the part kind and a tick number.
 * Body sends JPEG requests to one FFmpeg MJPEG encoder, which each object opens on first use and
 * then keeps with its reusable frame and packet. Raw picture requests get the test picture's
 * planes laid out as I420 or NV12 after a short text header. Audio requests get the tick's slice
 * of one continuous sine tone, either companded to one byte per sample or as 16-bit linear
 * samples. The kind table links each kind to its command-line name and media type.
 */
#include "app/camera/camera_part_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstring>
#include <numbers>

#include "app/camera/test_picture.h"
#include "video/ffmpeg_handles.h"

namespace {
// One row of the kind table; kinds may share a media type, as both raw picture layouts map to
// image/x-raw.
struct KindName {
  EPartKind kind;
  const char* name;
  const char* mediaType;
};
constexpr KindName kKinds[] = {
    {EPartKind::Jpeg, "jpeg", "image/jpeg"}, {EPartKind::I420, "i420", "image/x-raw"},
    {EPartKind::Nv12, "nv12", "image/x-raw"}, {EPartKind::Pcmu, "pcmu", "audio/pcmu"},
    {EPartKind::Pcma, "pcma", "audio/pcma"}, {EPartKind::RawAudio, "raw", "audio/raw"},
};

// Returns the index of the first of the eight ascending ends that is at least value, or 8 when
// value exceeds them all; 100 against ends 0x3F, 0x7F, ... gives 1.
int Segment(int value, const int* ends) {
  for (int i = 0; i < 8; ++i)
    if (value <= ends[i]) return i;
  return 8;
}
}  // namespace

const char* MediaTypeOf(EPartKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.mediaType;
  return "";
}

// Names match exactly and case-sensitively; with no match kind is left unchanged and false is
// returned.
bool ParsePartKind(const std::string& name, EPartKind& kind) {
  for (const auto& k : kKinds)
    if (name == k.name) {
      kind = k.kind;
      return true;
    }
  return false;
}

// The MJPEG state kept across calls: the open codec context, one reusable frame and one reusable
// packet.
struct CCameraPartSource::CEncoder {
  AVCodecContextPtr context;
  AVFramePtr frame;
  AVPacketPtr packet;
  int64_t nextPts = 0;  // the encoder wants rising stamps, whatever tick is asked for
};

// A non-positive fps becomes 1, so TickSamples and the encoder time base never divide by zero.
CCameraPartSource::CCameraPartSource(int width, int height, int fps, int jpegQuality, test_picture::CTint tint)
    : width_(width), height_(height), fps_(fps > 0 ? fps : 1), jpegQuality_(jpegQuality), tint_(tint) {}

CCameraPartSource::~CCameraPartSource() = default;

std::vector<uint8_t> CCameraPartSource::Body(EPartKind kind, uint32_t tick) {
  switch (kind) {
    case EPartKind::Jpeg:
      return Jpeg(tick);
    case EPartKind::I420:
      return Raw(false, tick);
    case EPartKind::Nv12:
      return Raw(true, tick);
    default:
      return Audio(kind, tick);
  }
}

std::vector<uint8_t> CCameraPartSource::Jpeg(uint32_t tick) {
  // The encoder is built in a local and moved into encoder_ only after every step succeeds, so a
  // failure leaves encoder_ null and the next call starts over.
  if (!encoder_) {
    auto e = std::make_unique<CEncoder>();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) return {};
    e->context.reset(avcodec_alloc_context3(codec));
    if (!e->context) return {};
    e->context->width = width_;
    e->context->height = height_;
    e->context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    e->context->color_range = AVCOL_RANGE_JPEG;
    e->context->time_base = AVRational{1, fps_};
    e->context->flags |= AV_CODEC_FLAG_QSCALE;
    // global_quality is in lambda units, so the quantiser scale from the options is multiplied by
    // FF_QP2LAMBDA; AV_CODEC_FLAG_QSCALE makes this fixed scale apply instead of rate control.
    e->context->global_quality = FF_QP2LAMBDA * jpegQuality_;
    if (avcodec_open2(e->context.get(), codec, nullptr) < 0) return {};
    e->frame.reset(av_frame_alloc());
    e->packet.reset(av_packet_alloc());
    if (!e->frame || !e->packet) return {};
    e->frame->format = AV_PIX_FMT_YUVJ420P;
    e->frame->width = width_;
    e->frame->height = height_;
    if (av_frame_get_buffer(e->frame.get(), 0) < 0) return {};
    encoder_ = std::move(e);
  }
  AVFrame* f = encoder_->frame.get();
  // The encoder may still hold a reference to the last frame's buffers; this gives Fill buffers it
  // can overwrite without touching data the encoder still uses.
  if (av_frame_make_writable(f) < 0) return {};
  test_picture::Fill(tick, width_, height_, f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                     f->linesize[2], tint_);
  f->pts = encoder_->nextPts++;
  // The same lambda goes on the frame too, where fixed-quality encoding can read it per frame.
  f->quality = encoder_->context->global_quality;
  std::vector<uint8_t> out;
  if (avcodec_send_frame(encoder_->context.get(), f) < 0) return {};
  // Collects every packet the encoder has ready into one body; the body stays empty if it has none
  // for this frame.
  while (avcodec_receive_packet(encoder_->context.get(), encoder_->packet.get()) == 0) {
    out.insert(out.end(), encoder_->packet->data, encoder_->packet->data + encoder_->packet->size);
    av_packet_unref(encoder_->packet.get());
  }
  return out;
}

// Chroma planes are half size rounded up: at 320x240, Y takes 76800 bytes and Cb and Cr 19200
// each, so an I420 body is the header plus 115200 bytes.
std::vector<uint8_t> CCameraPartSource::Raw(bool nv12, uint32_t tick) {
  const int w = width_, h = height_;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), cb(static_cast<size_t>(cw) * ch), cr(cb.size());
  test_picture::Fill(tick, w, h, y.data(), w, cb.data(), cw, cr.data(), cw, tint_);

  const std::string header = "image-width: " + std::to_string(w) + "\r\nimage-height: " + std::to_string(h) +
                             "\r\nimage-format: " + (nv12 ? "NV12" : "I420") + "\r\n\r\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  if (!nv12) {
    out.insert(out.end(), y.begin(), y.end());
    out.insert(out.end(), cb.begin(), cb.end());
    out.insert(out.end(), cr.begin(), cr.end());
    return out;
  }
  const int p = (w + 1) & ~1;  // NV12 rows are padded to an even width
  for (int row = 0; row < h; ++row) {
    const uint8_t* line = y.data() + static_cast<size_t>(row) * w;
    out.insert(out.end(), line, line + w);
    // For an odd width the pad byte repeats the row's last luma sample; with w = 33, p = 34.
    if (p > w) out.push_back(line[w - 1]);
  }
  // Each chroma row interleaves cw Cb/Cr pairs, so it is 2 * cw = p bytes long, the same stride as
  // the padded luma rows.
  for (int row = 0; row < ch; ++row) {
    for (int x = 0; x < cw; ++x) {
      out.push_back(cb[static_cast<size_t>(row) * cw + x]);
      out.push_back(cr[static_cast<size_t>(row) * cw + x]);
    }
  }
  return out;
}

int16_t CCameraPartSource::ToneSample(int rate, uint64_t i) {
  // The tone makes a whole number of cycles per second, so sample i and sample i % rate have the
  // same phase; the modulo keeps the double argument small for large i.
  const double phase = 2.0 * std::numbers::pi * kToneHz * static_cast<double>(i % static_cast<uint64_t>(rate)) / rate;
  return static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
}

// Integer division spreads the remainder so ticks tile the stream with no gap or overlap: at 8000
// Hz and 30 fps, tick 0 takes samples 0..265 and tick 1 starts at 266 with 533 - 266 = 267.
void CCameraPartSource::TickSamples(int rate, int fps, uint32_t tick, uint64_t& first, uint32_t& count) {
  first = uint64_t{tick} * rate / fps;
  count = static_cast<uint32_t>((uint64_t{tick} + 1) * rate / fps - first);
}

std::vector<uint8_t> CCameraPartSource::Audio(EPartKind kind, uint32_t tick) {
  // Raw audio runs at 16000 samples per second, the companded kinds at 8000.
  const int rate = kind == EPartKind::RawAudio ? kRawAudioRate : kG711Rate;
  uint64_t first = 0;
  uint32_t count = 0;
  TickSamples(rate, fps_, tick, first, count);
  std::vector<uint8_t> out;
  out.reserve(count * 2);
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t s = ToneSample(rate, first + i);
    if (kind == EPartKind::Pcmu) {
      out.push_back(LinearToUlaw(s));
    } else if (kind == EPartKind::Pcma) {
      out.push_back(LinearToAlaw(s));
    } else {
      uint8_t b[2];
      std::memcpy(b, &s, 2);  // host order
      out.insert(out.end(), b, b + 2);
    }
  }
  return out;
}

// Scales down by 4, moves the sign into the XOR mask, clamps the magnitude, adds a bias of 33,
// then packs segment and four mantissa bits and inverts them with the mask. Sample 0: pcm 33,
// segment 0, mantissa (33 >> 1) & 0xF = 0, result 0xFF.
uint8_t CCameraPartSource::LinearToUlaw(int16_t sample) {
  static constexpr int kEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int pcm = sample >> 2;
  int mask = 0xFF;
  if (pcm < 0) {
    pcm = -pcm;
    mask = 0x7F;
  }
  if (pcm > 8159) pcm = 8159;
  pcm += 0x84 >> 2;
  const int seg = Segment(pcm, kEnds);
  // Reached only at the clamp: 8159 + 33 = 8192 lies past the last end, 8191.
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((pcm >> (seg + 1)) & 0xF)) ^ mask);
}

// Scales down by 8 and folds a negative value to -pcm - 1 under a different mask. Sample 0 gives
// 0xD5, and sample -8 gives pcm -1, folded to 0, which gives 0x55.
uint8_t CCameraPartSource::LinearToAlaw(int16_t sample) {
  static constexpr int kEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int pcm = sample >> 3;
  int mask = 0xD5;
  if (pcm < 0) {
    mask = 0x55;
    pcm = -pcm - 1;
  }
  const int seg = Segment(pcm, kEnds);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int value = seg << 4;
  // Segments 0 and 1 share one step size and both take bits 1..4; higher segments take the four
  // bits just below their leading bit.
  value |= seg < 2 ? (pcm >> 1) & 0xF : (pcm >> seg) & 0xF;
  return static_cast<uint8_t>(value ^ mask);
}
