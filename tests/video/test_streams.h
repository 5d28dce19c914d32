#pragma once
// Encoded test streams made with libavcodec's own encoders, so that no binary
// fixture has to be kept.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_streams {

struct Bgr {
  uint8_t b = 0, g = 0, r = 0;
};

using Bytes = std::vector<uint8_t>;

// Paints picture `index` as BGR24 rows (pitch = width * 3).
using Painter = std::function<void(int index, uint8_t* bgr, int width, int height)>;

struct EncodeOptions {
  std::string encoder;   // "libx264", "mpeg4", "mjpeg" or "ljpeg" (lossless JPEG)
  int width = 64;
  int height = 48;
  int frames = 1;
  int gop = 12;          // pictures per key frame
  int64_t bitRate = 0;   // 0: the encoder's quality default
  bool bFrames = false;  // H.264/MPEG-4 only
  // An FFmpeg pixel format name; empty: yuvj420p for the JPEG encoders, else yuv420p.
  std::string pixelFormat = {};
};

// One packet per picture, in decoding order. Empty when the encoder is missing.
std::vector<Bytes> Encode(const EncodeOptions& options, const Painter& paint);

// One solid colour per picture.
std::vector<Bytes> EncodeSolid(const EncodeOptions& options, const std::vector<Bgr>& colours);

// A moving pattern with some detail, for timing.
void PaintPattern(int index, uint8_t* bgr, int width, int height);

// Annex B split: every NAL unit with a four-byte start code in front, as the
// RTSP path delivers them (one per frame).
std::vector<Bytes> SplitNalUnits(const Bytes& annexB);
std::vector<Bytes> SplitNalUnits(const std::vector<Bytes>& packets);

// The NAL unit type of a frame that starts with a start code.
int NalType(const Bytes& nal);

// An uncompressed frame: text header and the planes behind it.
Bytes RawFrame(const std::string& format, int width, int height, const Bytes& planes);
// Planes of a solid colour, in the layouts the raw decoder reads.
Bytes SolidI420(int width, int height, uint8_t y, uint8_t u, uint8_t v);
Bytes SolidNv12(int width, int height, uint8_t y, uint8_t u, uint8_t v);

bool HasEncoder(const std::string& name);

}  // namespace test_streams
