#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "video/ffmpeg_handles.h"

// The narrow codec kit the video path is built on: decoders chosen by codec
// name that describe each picture in place (planes in decoder or frame
// memory), and a colour conversion into a caller's 24-bit buffer.
namespace UMC {

// Every kit result maps onto one of these.
enum class Status {
  Ok,         // a picture is ready
  NoPicture,  // input accepted (or nothing held), no picture yet
  Error,
};

// A decoded picture described in place. format is an FFmpeg AVPixelFormat;
// the planes stay valid until the decoder's next call.
struct VideoData {
  int32_t width = 0;
  int32_t height = 0;
  int format = -1;
  bool fullRange = false;  // JPEG pictures use the full 0..255 range
  int colorSpace = 2;      // AVColorSpace; unspecified means BT.601
  const uint8_t* planes[4] = {};
  int pitches[4] = {};
  // True when the planes may be read a little past each row's end (decoder
  // memory is padded); false for planes inside a received frame.
  bool padded = false;
  // False for a picture that needs pictures before it (a P-frame): decoded
  // after a key frame it is whole, before one it is not.
  bool keyFrame = true;
  // The decoder's reference-counted frame behind the planes, when there is
  // one: a reference keeps the picture beyond the decoder's next call.
  const AVFrame* frame = nullptr;
};

// A caller's picture buffer in the one format the view draws: blue, green,
// red, rows top-down, ((width * 24 + 31) >> 3) & ~3 bytes apart.
//
// A decoder that can decode at a reduced size picks the smallest it has that
// still covers drawnWidth x drawnHeight (0 x 0: full size) and reports the
// size it wrote in writtenWidth x writtenHeight; out still gives the
// picture's own size.
struct Bgr24Target {
  uint8_t* data = nullptr;
  int64_t capacity = 0;
  int32_t drawnWidth = 0, drawnHeight = 0;
  bool written = false;  // set by a decoder that put the picture there itself
  int32_t writtenWidth = 0, writtenHeight = 0;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // threads: decoding threads the decoder may use.
  virtual Status Init(int threads) = 0;
  // Decodes one compressed frame. Without input (data null) it hands out a
  // picture still held: Ok, or NoPicture when none is left.
  virtual Status GetFrame(const uint8_t* data, size_t size, VideoData* out) = 0;
  // The same, but a decoder that writes blue-green-red pictures itself puts
  // the picture straight into target (target->written; out gives only its
  // size), and fails without writing when it does not fit. The others
  // describe the picture in out as GetFrame does.
  virtual Status GetFrameInto(const uint8_t* data, size_t size, Bgr24Target* /*target*/, VideoData* out) {
    return GetFrame(data, size, out);
  }
  virtual void Close() = 0;
  virtual void Reset() = 0;
};

// Bytes of a picture in that format; 64 bits, as a stream may claim any size.
// No camera sends more; a header claiming more is refused before libavcodec
// allocates for it.
inline constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

inline int64_t Bgr24Bytes(int64_t width, int64_t height) { return (((width * 24 + 31) >> 3) & ~int64_t{3}) * height; }

// Makes the decoder for a codec name (see VideoCodecOf); null for a codec
// we do not decode. JPEG
// decodes with TurboJPEG straight into the caller's buffer, libavcodec
// taking the frames TurboJPEG refuses; the others decode with libavcodec.
std::unique_ptr<VideoDecoder> CreateVideoDecoder(const std::string_view codecName);

// 1, or 2 on machines with more than two processors.
int DecoderThreadCount();

// One-time kit set-up: the libraries' own diagnostics are silenced, as this
// program writes no log. Safe to call any number of times from any thread.
void InitKit();

// Colour conversion of a decoded picture into a blue-green-red top-down
// buffer of the same size or, scaling as it converts, of another size.
// Keeps its converter between calls.
class VideoProcessing {
 public:
  VideoProcessing() = default;
  ~VideoProcessing();
  VideoProcessing(const VideoProcessing&) = delete;
  VideoProcessing& operator=(const VideoProcessing&) = delete;

  // Writes in.height rows of in.width * 3 bytes at dst, rows pitch bytes
  // apart; nothing else of dst is touched, and no byte outside in's planes
  // is read.
  Status ConvertToBgr24(const VideoData& in, uint8_t* dst, int32_t pitch);
  // The same at width x height.
  Status ConvertToBgr24(const VideoData& in, uint8_t* dst, int32_t pitch, int32_t width, int32_t height);

 private:
  bool PadSource(const VideoData& in, VideoData* padded);

  // The converter's vector code reads and writes whole blocks of pixels.
  // Unpadded planes are copied into source_ first, and widths that are not
  // a whole number of blocks are converted into target_ and copied out.
  std::vector<uint8_t> source_;
  std::vector<uint8_t> target_;
  SwsContextPtr context_;
  int width_ = 0;
  int height_ = 0;
  int outWidth_ = 0;
  int outHeight_ = 0;
  int format_ = -1;
  bool fullRange_ = false;
  int colorSpace_ = -1;
};

}  // namespace UMC
