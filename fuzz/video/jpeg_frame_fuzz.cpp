// JPEG frames from the network: TurboJPEG straight into a bounded picture
// buffer, and libavcodec for whatever TurboJPEG refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video/umc_video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CUmcVideoDecoder decoder;
  static std::vector<uint8_t> image(1 << 18);
  if (!decoder.IsInitialised() && !decoder.Init("jpeg")) std::abort();
  if (size == 0 || size >= (1u << 30)) return 0;
  for (;;) {
    int32_t capacity = static_cast<int32_t>(image.size()), width = 0, height = 0;
    const bool ok = data != nullptr
                        ? decoder.Decode(data, static_cast<int32_t>(size), image.data(), capacity, width, height)
                        : decoder.GetNextImage(image.data(), capacity, width, height);
    if (capacity > static_cast<int32_t>(image.size())) std::abort();
    if (ok && capacity != 0 && (width <= 0 || height <= 0)) std::abort();
    if (capacity == 0) break;
    data = nullptr;  // then every picture the decoder still holds
  }
  return 0;
}
