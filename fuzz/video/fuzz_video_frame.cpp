// Video frames from the network (JPEG and raw parts, H.264 and H.265 NAL
// units, MPEG-4 frames) through the frame analyzer and the decoder adapter,
// whose conversion writes into the caller's picture buffer. The buffer has
// exactly the size the input asks for, so a write past it is an overrun that
// ASan reports.
//
// Input: byte 0 picks the codec (its value modulo 5: JPEG, H.264, H.265,
// MPEG-4, raw); bytes 1 to 3 the buffer size (20 bits, little endian: up to
// 1 MB); the high four bits of byte 3 a drawn size (0: full size, else
// n x 16 by n x 12 pixels), so that reduced decoding and scaling see the same
// frames; the rest is one frame or several separated by "FRAME", each decoded
// in turn by one decoder. A reduced picture is then made again at full size,
// as a snapshot would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>

#include "video/frame_analyzer.h"
#include "video/full_picture_keeper.h"
#include "video/new_image_callback.h"
#include "video/umc_video_decoder.h"

namespace {
constexpr std::string_view kSeparator = "FRAME";
constexpr int kMaxFrames = 16;
constexpr int kMaxHeldPictures = 8;
constexpr const char* kCodecs[] = {"jpeg", "h264", "h265", "mp4v-es", "x-raw"};

// A delivered picture must fit the buffer and match the size it reports;
// its pixels are never more than the picture's.
void CheckPicture(const CUmcVideoDecoder& decoder, int32_t capacity, int32_t bufferSize, int32_t width,
                  int32_t height) {
  if (capacity == 0) return;
  if (capacity < 0 || capacity > bufferSize || width <= 0 || height <= 0) std::abort();
  const int32_t pixelWidth = decoder.PixelWidth(), pixelHeight = decoder.PixelHeight();
  if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > width || pixelHeight > height) std::abort();
  if (int64_t{Bgr24Pitch(pixelWidth)} * pixelHeight != capacity) std::abort();
}

void Analyze(const CFrameAnalyzer& analyzer, const uint8_t* frame, int32_t size) {
  bool parameterSet = true, keyFrame = true;
  analyzer.AnalyzeH264(frame, size, parameterSet, keyFrame);
  if (parameterSet && keyFrame) std::abort();
  analyzer.AnalyzeMpeg4(frame, size, parameterSet, keyFrame);
  if (parameterSet) std::abort();
  analyzer.AnalyzeH265(frame, size, parameterSet, keyFrame);
  if (parameterSet && keyFrame) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 24)) return 0;
  const char* codec = kCodecs[data[0] % std::size(kCodecs)];
  const int32_t bufferSize = data[1] | data[2] << 8 | (data[3] & 0x0F) << 16;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);

  const int drawn = data[3] >> 4;
  CFullPictureKeeper keeper;
  CUmcVideoDecoder decoder;
  if (!decoder.Init(codec)) std::abort();
  decoder.SetDrawnSize({drawn * 16, drawn * 12});
  decoder.SetFullPictureKeeper(&keeper);
  const std::unique_ptr<uint8_t[]> image(new uint8_t[std::max(bufferSize, 1)]);
  const CFrameAnalyzer analyzer;

  size_t start = 0;
  for (int n = 0; n < kMaxFrames && start <= rest.size(); ++n) {
    const size_t end = std::min(rest.find(kSeparator, start), rest.size());
    const auto* frame = reinterpret_cast<const uint8_t*>(rest.data() + start);
    const auto frameSize = static_cast<int32_t>(end - start);
    start = end + kSeparator.size();

    Analyze(analyzer, frame, frameSize);
    int32_t capacity = bufferSize, width = 0, height = 0;
    decoder.Decode(frame, frameSize, image.get(), capacity, width, height);
    CheckPicture(decoder, capacity, bufferSize, width, height);
    for (int held = 0; held < kMaxHeldPictures; ++held) {
      capacity = bufferSize;
      decoder.GetNextImage(image.get(), capacity, width, height);
      CheckPicture(decoder, capacity, bufferSize, width, height);
      if (capacity == 0) break;
    }
  }
  if (const CDecodedImagePtr full = keeper.Convert()) {
    if (full->Reduced() || full->width <= 0 || full->height <= 0) std::abort();
  }
  return 0;
}
