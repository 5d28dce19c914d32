#pragma once
#include <string_view>

// The compressed video formats the channel knows, recognised from a frame's
// codec name (the text after its media type's "/": "h264", "jpeg",
// "x-raw" ...) in this one place.
enum class EVideoCodec { Unknown, H264, H265, Mpeg4, Jpeg, Raw };

struct CVideoCodecTraits {
  EVideoCodec codec = EVideoCodec::Unknown;
  bool overlayShowsSkip = false;  // the statistics overlay shows the SkipPFrames setting
};

// The traits of the first table entry whose name the codec name contains
// (so "jpeg" covers both HTTP's "image/jpeg" and RTSP's "video/jpeg").
CVideoCodecTraits VideoCodecOf(std::string_view codecName);
