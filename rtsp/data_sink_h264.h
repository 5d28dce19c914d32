#pragma once
#include "session/data_sink.h"

// The sink of "video/h264" on RTSP sessions: every NAL unit becomes one frame
// of an Annex B stream (00 00 01 in front), and the parameter sets the SDP
// announces go into the queue first, so the decoder can start at the first
// key frame.
class CDataSinkH264 : public CDataSink {
 public:
  explicit CDataSinkH264(CFrameQueue* queue) : CDataSink(queue) {}

  // data/size: the SDP's "sprop-parameter-sets" text (SPS,PPS in base64).
  void Configure(const CFrameInfo& info) override;
  // One NAL unit without start code.
  void PushFrame(const CFrameInfo& info) override;

 private:
  void PushNalUnit(const std::string& mediaType, int64_t timestamp, const uint8_t* data, uint32_t size);
};
