// Uncompressed picture frames from the network: the header parser and the
// whole raw decoding path behind it, into a bounded picture buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video/raw_video_decoder.h"
#include "video/umc_video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UMC::RawImageHeader header;
  if (UMC::ParseRawImageHeader(data, size, &header)) {
    if (header.headerLength < 4 || header.headerLength > size) std::abort();
    if (header.width < 0 || header.height < 0) std::abort();
    (void)UMC::RawImageBytes(header);
  }

  static CUmcVideoDecoder decoder;
  static std::vector<uint8_t> image(1 << 18);
  if (!decoder.IsInitialised() && !decoder.Init("x-raw")) std::abort();
  int32_t capacity = static_cast<int32_t>(image.size()), width = 0, height = 0;
  if (size > 0 && size < (1u << 30)) {
    const bool ok = decoder.Decode(data, static_cast<int32_t>(size), image.data(), capacity, width, height);
    if (ok && capacity > static_cast<int32_t>(image.size())) std::abort();
  }
  return 0;
}
