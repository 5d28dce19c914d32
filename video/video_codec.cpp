/*
 * Looks up a codec name's traits; unknown names get the defaults.
 */
#include "video/video_codec.h"

CVideoCodecTraits VideoCodecOf(std::string_view codecName) {
  const CMediaFormat* format = FindVideoFormatByCodecName(codecName);
  if (format == nullptr) return {};
  return {format->codec, format->overlayShowsSkip};
}
