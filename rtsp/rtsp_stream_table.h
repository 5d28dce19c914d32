#pragma once
#include <string>
#include <string_view>

// How one kind of RTSP stream leaves GStreamer: its depayloader, the caps we
// ask of it, and whether its buffers are cut into NAL units for the sink.
struct CStreamFormat {
  const char* key;           // the subsession key, e.g. "video/h264"
  const char* depayloader;   // GStreamer element
  const char* caps;          // caps after the depayloader, or null for any
  bool splitNalUnits;
  bool configInFirstFrame;  // the SDP's "config" goes in front of the first frame
};

// The subsession key: SDP medium and codec name, lower-cased, joined by "/".
std::string SubsessionKey(std::string_view medium, std::string_view codec);

// The format of a key, or null when we cannot depayload it.
const CStreamFormat* FindStreamFormat(std::string_view key);
