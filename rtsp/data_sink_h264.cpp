/*
 * Turns H.264 and H.265 parameter sets and NAL units into Annex B frames, each with a three-byte
 * start code in front, pushed to the sink's queue. Configure picks the base64 parameter sets out
 * of the SDP text and hands each to PushParameterSet, which decodes it. PushParameterSet and
 * PushFrame both end in PushNalUnit, which builds and queues one frame.
 */
#include "rtsp/data_sink_h264.h"

#include <limits>
#include <new>

#include "rtsp/base64_decoder.h"

namespace {
constexpr uint8_t kStartCode[] = {0, 0, 1};

std::string_view TextOf(const CFrameInfo& info) {
  return std::string_view(reinterpret_cast<const char*>(info.data), info.size);
}
}  // namespace

void CNalUnitSink::PushFrame(const CFrameInfo& info) {
  SetMediaType(info.mediaType);
  // The media type is recorded even when there is no queue or data to push.
  if (Queue() == nullptr || info.data == nullptr) return;
  PushNalUnit(info.mediaType, info.timestamp, info.data, info.size);
}

void CNalUnitSink::PushParameterSet(const std::string& mediaType, int64_t timestamp, std::string_view base64) {
  // An empty piece, for example from "A,,B", queues nothing, but a non-empty text that decodes to
  // no bytes still queues a bare start code.
  if (base64.empty()) return;
  const std::vector<uint8_t> bytes = DecodeBase64(base64);
  PushNalUnit(mediaType, timestamp, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void CNalUnitSink::PushNalUnit(const std::string& mediaType, int64_t timestamp, const uint8_t* data,
                               uint32_t size) {
  // Keeps size plus the 3 start-code bytes within int32. Size 2147483644 gives a total of
  // 2147483647 and passes, while one byte more is dropped.
  if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) - sizeof kStartCode) return;
  CFramePtr frame;
  // If the frame cannot be allocated, this unit is dropped rather than the exception propagating.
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

void CDataSinkH264::Configure(const CFrameInfo& info) {
  CDataSink::Configure(info);
  if (Queue() == nullptr || info.data == nullptr) return;
  const std::string_view text = TextOf(info);
  // Only the first two pieces count (SPS, PPS); a single piece is no pair.
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return;
  const std::string_view rest = text.substr(comma + 1);
  PushParameterSet(info.mediaType, info.timestamp, text.substr(0, comma));
  PushParameterSet(info.mediaType, info.timestamp, rest.substr(0, rest.find(',')));
}

void CDataSinkH265::Configure(const CFrameInfo& info) {
  CDataSink::Configure(info);
  if (Queue() == nullptr || info.data == nullptr) return;
  const std::string_view text = TextOf(info);
  // The decoder needs them in this order, whatever order the SDP uses.
  for (const std::string_view name : {"sprop-vps=", "sprop-sps=", "sprop-pps="}) {
    // Takes the first occurrence of each name anywhere in the text; its list ends at the next ';'
    // or at the end.
    const size_t at = text.find(name);
    if (at == std::string_view::npos) continue;
    std::string_view sets = text.substr(at + name.size());
    sets = sets.substr(0, sets.find(';'));
    while (!sets.empty()) {
      const size_t comma = sets.find(',');
      PushParameterSet(info.mediaType, info.timestamp, sets.substr(0, comma));
      // A trailing comma as in "A," ends the loop after A, with no empty piece pushed.
      sets = comma == std::string_view::npos ? std::string_view() : sets.substr(comma + 1);
    }
  }
}
