// The multipart parser on arbitrary bytes: the first input byte picks the
// chunk size and how often the rest is sent, a small reassembly buffer
// brings the overflow paths into reach, and every delivered body must lie
// inside the bytes given to the sink.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/http_client_connection.h"

namespace {
class CheckingSink : public IDataSink {
 public:
  void Configure(const CFrameInfo&) override {}
  void PushFrame(const CFrameInfo& info) override {
    // Reading every byte lets ASan see a body outside the buffer.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < info.size; ++i) sum += info.data[i];
    if (info.mediaType.empty() && sum == 0xFFFFFFFF) std::abort();
  }
  void PushData(int64_t, const uint8_t*, uint32_t) override {}
  void MarkDiscontinuity() override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 1 + data[0] % 64;
  // 1, 9, 17 or 25 times: a short input still outgrows the buffer with the
  // room it keeps for part headers.
  const size_t repeat = 1 + (data[0] >> 6) * 8u;
  const uint32_t bufferSize = 64 + data[1] * 4u;
  data += 2;
  size -= 2;

  CheckingSink sink;
  CReceiverParams params;
  params.frameBufferSize = bufferSize;
  for (const char* type : {"image/jpeg", "image/x-raw", "audio/pcmu", "audio/pcma", "audio/raw"})
    params.sinks[type] = &sink;
  CHTTPClientConnection receiver;
  receiver.Initialize(params);
  for (size_t r = 0; r < repeat; ++r) {
    for (size_t i = 0; i < size; i += chunk) {
      const size_t n = size - i < chunk ? size - i : chunk;
      receiver.OnData(data + i, static_cast<int32_t>(n));
      if (i % 5 == 3 && r == 0) receiver.OnReconnect();
    }
  }
  // The connection ends: a refusal cut short is read as far as it came.
  const CAnswerVerdict end = receiver.OnEnd();
  for (const auto& challenge : end.challenges)
    if (challenge.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
