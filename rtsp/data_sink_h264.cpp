#include "rtsp/data_sink_h264.h"

#include <limits>
#include <new>
#include <string_view>

#include "rtsp/base64_decoder.h"

namespace {
constexpr uint8_t kStartCode[] = {0, 0, 1};
}

void CDataSinkH264::Configure(const CFrameInfo& info) {
  CDataSink::Configure(info);
  if (Queue() == nullptr || info.data == nullptr) return;
  const std::string_view text(reinterpret_cast<const char*>(info.data), info.size);
  // Only the first two pieces count (SPS, PPS); a single piece is no pair.
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return;
  const std::string_view rest = text.substr(comma + 1);
  for (const std::string_view piece : {text.substr(0, comma), rest.substr(0, rest.find(','))}) {
    if (piece.empty()) continue;
    const std::vector<uint8_t> bytes = DecodeBase64(piece);
    PushNalUnit(info.mediaType, info.timestamp, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
}

void CDataSinkH264::PushFrame(const CFrameInfo& info) {
  SetMediaType(info.mediaType);
  if (Queue() == nullptr || info.data == nullptr) return;
  PushNalUnit(info.mediaType, info.timestamp, info.data, info.size);
}

void CDataSinkH264::PushNalUnit(const std::string& mediaType, int64_t timestamp, const uint8_t* data,
                                uint32_t size) {
  if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) - sizeof kStartCode) return;
  CFramePtr frame;
  try {
    frame = std::make_shared<CFrame>();
  } catch (const std::bad_alloc&) {
    return;
  }
  const auto total = static_cast<int32_t>(size + sizeof kStartCode);
  // A frame that cannot be allocated is dropped whole, as the plain sink does.
  if (!frame->Init(mediaType, timestamp, total)) return;
  frame->Append(kStartCode, sizeof kStartCode);
  if (size > 0) frame->Append(data, static_cast<int32_t>(size));
  Queue()->Push(frame);
}
