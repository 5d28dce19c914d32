/*
 * Splits Annex B buffers into NAL units, turns hexadecimal config text into bytes, and implements
 * CFrameSink. CFrameSink glues a one-time prefix onto the first frame, then passes each frame
 * either whole or one NAL unit at a time to Deliver. Deliver cuts the data to the buffer size,
 * calls the data sink only through the shared gate and counts the calls the gate let through.
 */
#include "rtsp/frame_sink.h"

#include <algorithm>
#include <cstring>

namespace {
// The offset of the next 00 00 01 at or after from, or size.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
  // memchr jumps to each zero byte in turn; for 05 00 00 01 65 searched from 0, the zero at 1 is
  // followed by 00 01, so 1 is returned.
  for (size_t i = from; i + 3 <= size;) {
    const void* zero = std::memchr(data + i, 0, size - i);
    if (zero == nullptr) return size;
    i = static_cast<const uint8_t*>(zero) - data;
    if (i + 3 > size) return size;
    if (data[i + 1] == 0 && data[i + 2] == 1) return i;
    ++i;
  }
  return size;
}
}  // namespace

void ForEachNalUnit(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& fn) {
  size_t start = FindStartCode(data, size, 0);
  if (start == size) {
    // With no start code the whole non-empty buffer is one unit, and an empty buffer produces no
    // call.
    if (size > 0) fn(data, size);
    return;
  }
  // Bytes before the first start code belong to no NAL unit worth decoding
  // unless they are more than a zero byte of a four-byte start code.
  if (start > 0 && std::any_of(data, data + start, [](uint8_t b) { return b != 0; })) fn(data, start);
  while (start < size) {
    const size_t nal = start + 3;
    size_t next = FindStartCode(data, size, nal);
    size_t end = next;
    // The zero in front of a four-byte start code ends no NAL unit's payload.
    while (end > nal && data[end - 1] == 0 && next < size) --end;
    if (end > nal) fn(data + nal, end - nal);
    start = next;
  }
}

std::vector<uint8_t> HexBytes(std::string_view text) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  // Reads digit pairs, so a final odd digit is ignored, and any non-hex character such as in "0g"
  // empties the whole result.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

CFrameSink::CFrameSink(IDataSink* sink, std::shared_ptr<CSinkGate> gate, uint32_t bufferSize, bool splitNalUnits)
    : sink_(sink), gate_(std::move(gate)), bufferSize_(bufferSize), splitNalUnits_(splitNalUnits) {}

void CFrameSink::OnFrame(const uint8_t* data, size_t size, int64_t timestampUs) {
  if (sink_ == nullptr || data == nullptr || size == 0) return;
  // prefix_ is emptied before the recursive call so the joined buffer takes the normal path once;
  // when splitting, the prefix is cut into its own NAL units there.
  if (!prefix_.empty()) {
    std::vector<uint8_t> first = std::move(prefix_);
    prefix_.clear();
    first.insert(first.end(), data, data + size);
    OnFrame(first.data(), first.size(), timestampUs);
    return;
  }
  if (!splitNalUnits_) {
    Deliver(data, size, timestampUs);
    return;
  }
  ForEachNalUnit(data, size, [&](const uint8_t* nal, size_t n) { Deliver(nal, n, timestampUs); });
}

void CFrameSink::Deliver(const uint8_t* data, size_t size, int64_t timestampUs) {
  // Oversized frames are cut to bufferSize_, and a bufferSize_ of 0 delivers nothing.
  const auto n = static_cast<uint32_t>(std::min<size_t>(size, bufferSize_));
  if (n == 0) return;
  // Counted only when the gate was still open and the sink was actually called.
  if (gate_->Pass([&] { sink_->PushData(timestampUs, data, n); })) {
    delivered_.fetch_add(1, std::memory_order_relaxed);
  }
}

uint64_t CFrameSink::FramesDelivered() const { return delivered_.load(std::memory_order_relaxed); }
