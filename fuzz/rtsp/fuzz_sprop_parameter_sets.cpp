// The SDP's parameter-set text through the base64 decoder and the H.264 and
// H.265 sinks: whatever the camera writes, nothing is read or written out of
// bounds, at most two H.264 frames come out, and every frame is a NAL unit
// behind a start code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtsp/base64_decoder.h"
#include "rtsp/data_sink_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = DecodeBase64(text);
  if (bytes.size() > size / 4 * 3) std::abort();

  CFrameQueue queue(4);
  CFrameQueueReader* reader = queue.AttachReader();
  CDataSinkH264 sink(&queue);
  sink.Configure({"video/h264", 0, data == nullptr ? reinterpret_cast<const uint8_t*>("") : data,
                  static_cast<uint32_t>(size)});
  if (reader->Count() > 2) std::abort();
  while (auto frame = reader->PopFrame()) {
    if (frame->Size() < 3 || frame->Data()[2] != 1) std::abort();
  }

  CFrameQueue queue265(64);
  CFrameQueueReader* reader265 = queue265.AttachReader();
  CDataSinkH265 sink265(&queue265);
  sink265.Configure({"video/h265", 0, data == nullptr ? reinterpret_cast<const uint8_t*>("") : data,
                     static_cast<uint32_t>(size)});
  while (auto frame = reader265->PopFrame()) {
    if (frame->Size() < 3 || frame->Data()[2] != 1 || frame->Timestamp() != 0) std::abort();
  }
  return 0;
}
