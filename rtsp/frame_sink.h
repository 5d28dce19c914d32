#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "session/data_sink.h"

// Lets a receiver's stop cut every path into its data sinks at once, even
// while a stream thread is about to deliver: after Close returns, no sink is
// called through this gate again.
class CSinkGate {
 public:
  // Runs call with the gate open; false (call not run) once closed.
  template <typename Call>
  bool Pass(Call&& call) {
    std::lock_guard lk(lock_);
    if (closed_) return false;
    call();
    return true;
  }
  // Waits for a call in progress.
  void Close() {
    std::lock_guard lk(lock_);
    closed_ = true;
  }

 private:
  std::mutex lock_;  // guards closed_ and is held for each call
  bool closed_ = false;
};

// Calls fn(nal, size) for every NAL unit of an Annex B buffer (start codes of
// three or four bytes); a buffer without a start code is one NAL unit.
void ForEachNalUnit(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& fn);

// "config" of MPEG-4 RTP caps (the VOL header as hexadecimal text) as
// bytes; empty when the text is not hexadecimal. An odd last digit is left.
std::vector<uint8_t> HexBytes(std::string_view text);

// The adapter between one RTSP stream's depayloaded buffers and the data sink
// registered for it. Called on that stream's thread only.
class CFrameSink {
 public:
  // splitNalUnits: the buffers are Annex B and each NAL unit goes to the sink
  // on its own, without start code (a depayloader's first buffer may carry
  // the SDP's parameter sets glued to the first NAL unit).
  CFrameSink(IDataSink* sink, std::shared_ptr<CSinkGate> gate, uint32_t bufferSize, bool splitNalUnits);

  // Bytes that go in front of the first frame: a stream configuration the
  // camera announced only in the SDP (an MPEG-4 VOL header), which a decoder
  // needs in the same packet as the first picture. Before the first frame.
  void SetFirstFramePrefix(std::vector<uint8_t> prefix) { prefix_ = std::move(prefix); }

  // One depayloaded frame; timestampUs is its presentation time. Empty frames
  // are not delivered; frames beyond the buffer size are cut to it.
  void OnFrame(const uint8_t* data, size_t size, int64_t timestampUs);

  // Frames delivered so far (any thread).
  uint64_t FramesDelivered() const;

 private:
  void Deliver(const uint8_t* data, size_t size, int64_t timestampUs);

  IDataSink* const sink_;
  const std::shared_ptr<CSinkGate> gate_;
  const uint32_t bufferSize_;
  const bool splitNalUnits_;
  std::vector<uint8_t> prefix_;  // stream thread only
  std::atomic<uint64_t> delivered_{0};
};
