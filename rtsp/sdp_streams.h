#pragma once
#include <gst/sdp/gstsdpmessage.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "session/media_format.h"

// What the RTSP session reads of a camera's SDP before anything is set up:
// which media to take, and where their SETUP goes. Reads only the SDP's own
// fields, never trusts their sizes, and costs little however many media
// lines a camera sends.

// One medium the session sets up.
struct CSdpStream {
  unsigned index = 0;  // position in the SDP
  const CMediaFormat* format = nullptr;
  std::string medium;  // "video", "audio"
  std::string codec;   // the encoding name as written, or the static payload type's name
};

// The subsession key of a medium and codec: lower-cased, joined by "/"
// ("video/h264"); equal to the media type of its format.
std::string SubsessionKey(std::string_view medium, std::string_view codec);

// At most one video and one audio medium: the first of each whose first
// payload type names (by a rtpmap line in any letter case, or as a static
// payload type) a format that RTSP can depayload and wanted() accepts.
std::vector<CSdpStream> ChooseStreams(const GstSDPMessage* sdp,
                                      const std::function<bool(const CMediaFormat&)>& wanted);

// Removes every medium but the chosen ones, which keep their order and are
// renumbered from 0; nothing else of the SDP changes.
void KeepOnlyMedia(GstSDPMessage* sdp, std::vector<CSdpStream>& chosen);

// A control URL the RTSP client will send as something else, and what it
// must be sent as.
struct CControlRewrite {
  std::string sent;
  std::string meant;
};

// Makes every medium's control absolute as ResolveControl does against base
// (a relative session-level control too, which also becomes the aggregate
// URL). GStreamer takes an absolute "rtsp://" control as it stands; others
// it normalises, and those come back as rewrites for its requests.
std::vector<CControlRewrite> ResolveControls(GstSDPMessage* sdp, const std::string& base);
