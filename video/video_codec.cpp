#include "video/video_codec.h"

namespace {
struct CEntry {
  const char* name;
  CVideoCodecTraits traits;
};
constexpr CEntry kCodecs[] = {
    {"h264", {EVideoCodec::H264, true}},
    {"h265", {EVideoCodec::H265, true}},
    {"mp4v-es", {EVideoCodec::Mpeg4, false}},
    {"jpeg", {EVideoCodec::Jpeg, false}},
    {"x-raw", {EVideoCodec::Raw, false}},
};
}  // namespace

CVideoCodecTraits VideoCodecOf(std::string_view codecName) {
  for (const CEntry& e : kCodecs) {
    if (codecName.find(e.name) != std::string_view::npos) return e.traits;
  }
  return {};
}
