// An audio frame as a receiver hands it on: the codec name (with any MIME
// parameters from an SDP) up to the first newline, the payload after it.
// The format parser, the conversion into a bounded buffer and the ring.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "audio/audio_format.h"
#include "audio/sample_ring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t newline = all.find('\n');
  const std::string_view codec = all.substr(0, newline);
  CAudioFormat format;
  if (!AudioFormatOf(codec, &format)) return 0;
  if (format.rate < 1000 || format.rate > 192000 || format.channels < 1 || format.channels > 8) std::abort();
  const size_t offset = newline == std::string_view::npos ? size : newline + 1;

  static CG711Codec g711;
  static std::vector<int16_t> samples(2048);
  const int32_t n = ConvertAudioSamples(data + offset, static_cast<uint32_t>(size - offset), format, g711,
                                        samples.data(), static_cast<int32_t>(samples.size()));
  if (n < 0 || n > static_cast<int32_t>(samples.size())) std::abort();

  static CSampleRing ring;
  if (!ring.Ready() && !ring.Allocate(1000)) std::abort();
  ring.Write(samples.data(), n);
  static std::vector<int16_t> out(1000);
  const int32_t peeked = ring.Peek(out.data(), static_cast<int32_t>(out.size()));
  if (peeked != ring.Available() || peeked > 1000) std::abort();
  ring.Consume(peeked / 2);
  return 0;
}
