#pragma once
#include <string_view>

#include "session/media_format.h"

// What the video channel needs to know of a frame's codec, recognised from
// its codec name (the text after its media type's "/": "h264", "jpeg",
// "x-raw" ...) through the media format table.
struct CVideoCodecTraits {
  EVideoCodec codec = EVideoCodec::Unknown;
  bool overlayShowsSkip = false;  // the statistics overlay shows the SkipPFrames setting
};

// The traits of the first video format whose codec word the codec name
// contains (so "jpeg" covers both HTTP's "image/jpeg" and RTSP's "video/jpeg").
CVideoCodecTraits VideoCodecOf(std::string_view codecName);
