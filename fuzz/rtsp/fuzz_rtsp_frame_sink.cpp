// Depayloaded frames through the frame sink as RTSP streams deliver them: an
// MPEG-4 configuration from the SDP's hexadecimal "config" in front of the
// first frame, NAL units cut out of Annex B buffers, frames cut to a buffer
// size of the input's choosing. Every delivered frame lies inside what came
// in (or the prefix), is never empty and never larger than the buffer.
//
// Input: byte 0 bit 0 chooses NAL unit cutting; bytes 1-2 the buffer size
// (1..65536); then the config text up to the first "|", then frames
// separated by "FRAME".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "rtsp/frame_sink.h"

namespace {
constexpr std::string_view kSeparator = "FRAME";

struct CCheckingSink : CDataSink {
  CCheckingSink(uint32_t limit, size_t inputSize) : CDataSink(nullptr), limit(limit), inputSize(inputSize) {}
  void PushData(int64_t, const uint8_t* data, uint32_t size) override {
    if (data == nullptr || size == 0 || size > limit || size > inputSize + prefixSize) std::abort();
    // Touch every byte, so that ASan sees a read out of bounds.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum += data[i];
    total += sum;
  }
  const uint32_t limit;
  const size_t inputSize;
  size_t prefixSize = 0;
  uint64_t total = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool split = data[0] & 1;
  const uint32_t bufferSize = (data[1] | data[2] << 8) + 1u;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const size_t bar = std::min(rest.find('|'), rest.size());

  const auto prefix = HexBytes(rest.substr(0, bar));
  if (prefix.size() > bar / 2) std::abort();
  CCheckingSink sink(bufferSize, size);
  sink.prefixSize = prefix.size();
  CFrameSink frames(&sink, std::make_shared<CSinkGate>(), bufferSize, split);
  frames.SetFirstFramePrefix(prefix);

  size_t start = std::min(bar + 1, rest.size());
  while (start < rest.size()) {
    const size_t end = std::min(rest.find(kSeparator, start), rest.size());
    frames.OnFrame(reinterpret_cast<const uint8_t*>(rest.data() + start), end - start, 0);
    start = end + kSeparator.size();
  }
  return 0;
}
