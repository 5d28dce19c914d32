#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Every media format the program knows, one row each: the media type that
// is the key between receivers, sinks and channels, the sink that frames it,
// how an RTSP stream of it is depayloaded, how the video channel decodes it
// and how the control names it. A new codec is one row of the table in
// media_format.cpp.

enum class EMedium { Video, Audio };

// The compressed video formats the video channel decodes.
enum class EVideoCodec { Unknown, H264, H265, Mpeg4, Jpeg, Raw };

// The sink a session registers for the format.
enum class ESinkKind {
  Plain,  // one frame per payload
  H264,   // NAL units with start codes; the SDP's SPS and PPS first
  H265,   // likewise with VPS, SPS and PPS
};

// Which receivers deliver the format.
inline constexpr uint8_t kFromHttp = 1;
inline constexpr uint8_t kFromRtsp = 2;

struct CMediaFormat {
  const char* mediaType;  // "video/h264"
  EMedium medium;
  uint8_t receivers;        // kFromHttp | kFromRtsp
  const char* formatsName;  // in the control's Formats text, or null
  ESinkKind sink;

  // RTSP only (null or neutral for HTTP formats).
  const char* depayloader;      // GStreamer element
  const char* depayloadedCaps;  // caps after the depayloader, or null for any
  bool splitNalUnits;           // buffers are cut into NAL units for the sink
  bool configInFirstFrame;      // the SDP's "config" goes in front of the first frame (MPEG-4 VOL)
  // The SDP fmtp fields with the parameter sets, comma-separated, in the
  // order the decoder needs them; null when the format has none.
  const char* parameterSetFields;
  bool rateInMediaType;  // the sink's media type says ";rate=R;channels=C" (linear PCM)
  // The static RTP payload type that names the format without a rtpmap
  // line, and its clock rate; -1 when it has none.
  int staticPayloadType;
  int staticClockRate;

  // Video decoding.
  EVideoCodec codec;
  bool overlayShowsSkip;  // the statistics overlay shows the SkipPFrames setting

  // libavcodec's name of the codec a recording stores the frames as, bytes
  // unchanged; null when the format is not recorded.
  const char* recordedCodec;
};

std::span<const CMediaFormat> MediaFormats();

// The row of an exact media type ("video/h264") that the receiver delivers;
// null when there is none.
const CMediaFormat* FindMediaFormat(std::string_view mediaType, uint8_t receiver);

// The RTSP row of a static payload type (0 PCMU, 8 PCMA, 26 JPEG); null for
// a dynamic or unknown one.
const CMediaFormat* FindStaticPayloadType(int payloadType);

// The video row whose codec word (the text after the media type's "/")
// the codec name contains, so "jpeg" covers both "image/jpeg" and
// "video/jpeg"; null for none.
const CMediaFormat* FindVideoFormatByCodecName(std::string_view codecName);

// "H264;MPEG4;MJPEG;PCMU;PCMA;L16;H265": the formats the control reports,
// in table order.
std::string FormatsText();
