#pragma once
#include <cstddef>
#include <cstdint>

#include "video/video_codec_kit.h"

namespace UMC {

enum class RawFormat { None, I420, NV12 };

// The text header in front of every uncompressed picture: lines
// "image-width: ", "image-height: " and "image-format: " (any case), ended
// by an empty line.
struct RawImageHeader {
  size_t headerLength = 0;  // up to and including the CR LF CR LF
  int64_t width = 0;        // saturates instead of overflowing
  int64_t height = 0;
  RawFormat format = RawFormat::None;
};

// False for a header without its end, a missing key or an unknown format.
// Reads no byte at or after data[size].
bool ParseRawImageHeader(const uint8_t* data, size_t size, RawImageHeader* header);

// Pixel bytes a picture needs after its header; 0 for a non-positive or
// unsupported size. Exact in 64 bits for any parsed width and height.
uint64_t RawImageBytes(const RawImageHeader& header);

// Decoder for "x-raw" frames: the picture's planes are described in place
// inside the frame, never copied. It never holds a picture.
class RAWVideoDecoder : public VideoDecoder {
 public:
  Status Init(int threads) override;
  Status GetFrame(const uint8_t* data, size_t size, VideoData* out) override;
  void Close() override {}
  void Reset() override {}

 private:
  VideoData picture_;  // size and format of the last frame
};

}  // namespace UMC
