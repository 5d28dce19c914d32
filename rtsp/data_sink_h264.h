#pragma once
#include <string_view>

#include "session/data_sink.h"

// A sink of NAL units: every one becomes one frame of an Annex B stream
// (00 00 01 in front), so the decoder sees each as soon as it arrived.
class CNalUnitSink : public CDataSink {
 public:
  explicit CNalUnitSink(CFrameQueue* queue) : CDataSink(queue) {}

  // One NAL unit without start code.
  void PushFrame(const CFrameInfo& info) override;

 protected:
  // Decodes one base64 parameter set of the SDP and queues it as a NAL unit.
  void PushParameterSet(const std::string& mediaType, int64_t timestamp, std::string_view base64);

 private:
  void PushNalUnit(const std::string& mediaType, int64_t timestamp, const uint8_t* data, uint32_t size);
};

// The sink of "video/h264" on RTSP sessions: the parameter sets the SDP
// announces go into the queue first, so the decoder can start at the first
// key frame.
class CDataSinkH264 : public CNalUnitSink {
 public:
  explicit CDataSinkH264(CFrameQueue* queue) : CNalUnitSink(queue) {}

  // data/size: the SDP's "sprop-parameter-sets" text (SPS,PPS in base64).
  void Configure(const CFrameInfo& info) override;
};

// The sink of "video/h265": likewise, with the video, sequence and picture
// parameter sets of the SDP first.
class CDataSinkH265 : public CNalUnitSink {
 public:
  explicit CDataSinkH265(CFrameQueue* queue) : CNalUnitSink(queue) {}

  // data/size: "sprop-vps=...;sprop-sps=...;sprop-pps=..." as the SDP's
  // fmtp line has them (each a comma-separated list of base64 sets).
  void Configure(const CFrameInfo& info) override;
};
