#include "rtsp/rtsp_stream_table.h"

#include "platform/ascii_text.h"

namespace {
constexpr CStreamFormat kFormats[] = {
    // One NAL unit per buffer, start codes in front: each NAL unit leaves as
    // soon as its last packet has arrived, never held for the next picture.
    {"video/h264", "rtph264depay", "video/x-h264,stream-format=byte-stream,alignment=nal", true, false},
    {"video/h265", "rtph265depay", "video/x-h265,stream-format=byte-stream,alignment=nal", true, false},
    // The VOL header may come only in the SDP, never in band.
    {"video/mp4v-es", "rtpmp4vdepay", nullptr, false, true},
    {"video/jpeg", "rtpjpegdepay", nullptr, false, false},
    {"audio/pcmu", "rtppcmudepay", nullptr, false, false},
    {"audio/pcma", "rtppcmadepay", nullptr, false, false},
    {"audio/l16", "rtpL16depay", nullptr, false, false},
};
}  // namespace

std::string SubsessionKey(std::string_view medium, std::string_view codec) {
  std::string key;
  key.reserve(medium.size() + 1 + codec.size());
  key.append(medium).append("/").append(codec);
  for (char& c : key) c = AsciiLower(c);
  return key;
}

const CStreamFormat* FindStreamFormat(std::string_view key) {
  for (const CStreamFormat& f : kFormats) {
    if (key == f.key) return &f;
  }
  return nullptr;
}
