#include "session/media_format.h"

namespace {
constexpr uint8_t kBoth = kFromHttp | kFromRtsp;

// Hosts split the Formats text by position: new formats go last.
constexpr CMediaFormat kFormats[] = {
    // One NAL unit per buffer, start codes in front: each NAL unit leaves as
    // soon as its last packet has arrived, never held for the next picture.
    {"video/h264", EMedium::Video, kFromRtsp, "H264", ESinkKind::H264, "rtph264depay",
     "video/x-h264,stream-format=byte-stream,alignment=nal", true, false, "sprop-parameter-sets", false, -1, 0,
     EVideoCodec::H264, true, "h264"},
    // The VOL header may come only in the SDP, never in band.
    {"video/mp4v-es", EMedium::Video, kFromRtsp, "MPEG4", ESinkKind::Plain, "rtpmp4vdepay", nullptr, false, true,
     nullptr, false, -1, 0, EVideoCodec::Mpeg4, false, "mpeg4"},
    {"video/jpeg", EMedium::Video, kFromRtsp, "MJPEG", ESinkKind::Plain, "rtpjpegdepay", nullptr, false, false,
     nullptr, false, 26, 90000, EVideoCodec::Jpeg, false, "mjpeg"},
    {"audio/pcmu", EMedium::Audio, kBoth, "PCMU", ESinkKind::Plain, "rtppcmudepay", nullptr, false, false, nullptr,
     false, 0, 8000, EVideoCodec::Unknown, false, "pcm_mulaw"},
    {"audio/pcma", EMedium::Audio, kBoth, "PCMA", ESinkKind::Plain, "rtppcmadepay", nullptr, false, false, nullptr,
     false, 8, 8000, EVideoCodec::Unknown, false, "pcm_alaw"},
    // Linear PCM says its rate and channel count only in the SDP.
    {"audio/l16", EMedium::Audio, kFromRtsp, "L16", ESinkKind::Plain, "rtpL16depay", nullptr, false, false, nullptr,
     true, -1, 0, EVideoCodec::Unknown, false, "pcm_s16be"},
    {"video/h265", EMedium::Video, kFromRtsp, "H265", ESinkKind::H265, "rtph265depay",
     "video/x-h265,stream-format=byte-stream,alignment=nal", true, false, "sprop-vps,sprop-sps,sprop-pps", false, -1,
     0, EVideoCodec::H265, true, "hevc"},
    // HTTP parts.
    {"image/jpeg", EMedium::Video, kFromHttp, nullptr, ESinkKind::Plain, nullptr, nullptr, false, false, nullptr,
     false, -1, 0, EVideoCodec::Jpeg, false, "mjpeg"},
    {"image/x-raw", EMedium::Video, kFromHttp, nullptr, ESinkKind::Plain, nullptr, nullptr, false, false, nullptr,
     false, -1, 0, EVideoCodec::Raw, false, nullptr},
    {"audio/raw", EMedium::Audio, kFromHttp, nullptr, ESinkKind::Plain, nullptr, nullptr, false, false, nullptr,
     false, -1, 0, EVideoCodec::Unknown, false, "pcm_s16le"},
};

std::string_view CodecWord(const CMediaFormat& f) {
  const std::string_view type = f.mediaType;
  return type.substr(type.find('/') + 1);
}
}  // namespace

std::span<const CMediaFormat> MediaFormats() { return kFormats; }

const CMediaFormat* FindMediaFormat(std::string_view mediaType, uint8_t receiver) {
  for (const CMediaFormat& f : kFormats) {
    if ((f.receivers & receiver) != 0 && mediaType == f.mediaType) return &f;
  }
  return nullptr;
}

const CMediaFormat* FindStaticPayloadType(int payloadType) {
  if (payloadType < 0) return nullptr;
  for (const CMediaFormat& f : kFormats) {
    if ((f.receivers & kFromRtsp) != 0 && f.staticPayloadType == payloadType) return &f;
  }
  return nullptr;
}

const CMediaFormat* FindVideoFormatByCodecName(std::string_view codecName) {
  for (const CMediaFormat& f : kFormats) {
    if (f.medium == EMedium::Video && codecName.find(CodecWord(f)) != std::string_view::npos) return &f;
  }
  return nullptr;
}

std::string FormatsText() {
  std::string text;
  for (const CMediaFormat& f : kFormats) {
    if (f.formatsName == nullptr) continue;
    if (!text.empty()) text += ';';
    text += f.formatsName;
  }
  return text;
}
