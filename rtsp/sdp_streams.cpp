#include "rtsp/sdp_streams.h"

#include <gst/gst.h>

#include <cstdlib>

#include "platform/ascii_text.h"
#include "rtsp/control_url.h"

namespace {
// The encoding name of a "PT NAME/RATE[/...]" rtpmap value for payloadType.
bool RtpmapName(std::string_view rtpmap, std::string_view payloadType, std::string& name) {
  // For example, "96 H264/90000" with payloadType "96" gives "H264"; a line for another payload
  // type, or one without a blank, gives false.
  rtpmap = TrimAscii(rtpmap);
  const size_t blank = rtpmap.find_first_of(" \t");
  if (blank == std::string_view::npos || rtpmap.substr(0, blank) != payloadType) return false;
  const std::string_view rest = TrimAscii(rtpmap.substr(blank + 1));
  name = std::string(rest.substr(0, rest.find('/')));
  return !name.empty();
}

// The format a medium's first payload type names, with its codec name.
const CMediaFormat* FormatOf(const GstSDPMedia* media, std::string& medium, std::string& codec) {
  // Only the first format on the m= line counts; a media without one, or without a medium name, is
  // unusable.
  if (media->media == nullptr || gst_sdp_media_formats_len(media) == 0) return nullptr;
  medium = media->media;
  for (char& c : medium) c = AsciiLower(c);
  const std::string_view payloadType = gst_sdp_media_get_format(media, 0);
  codec.clear();
  // The first rtpmap naming this payload type wins; codec stays empty if none does.
  for (guint i = 0; const gchar* rtpmap = gst_sdp_media_get_attribute_val_n(media, "rtpmap", i); ++i) {
    if (RtpmapName(rtpmap, payloadType, codec)) break;
  }
  if (codec.empty()) {
    // Static payload types need no rtpmap line.
    char* end = nullptr;
    const std::string text(payloadType);
    const long number = std::strtol(text.c_str(), &end, 10);
    // Text that is not wholly a decimal number, or a number above 95, is rejected here.
    if (text.empty() || *end != '\0' || number > 95) return nullptr;
    const CMediaFormat* format = FindStaticPayloadType(static_cast<int>(number));
    if (format == nullptr) return nullptr;
    const std::string_view type = format->mediaType;
    // The codec is the text after the first '/' of the format's media type, upper-cased;
    // SubsessionKey lower-cases it again for the lookup.
    codec = std::string(type.substr(type.find('/') + 1));
    for (char& c : codec) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const CMediaFormat* format = FindMediaFormat(SubsessionKey(medium, codec), kFromRtsp);
  // A format that is known but has no depayloader is treated like an unknown one.
  return format != nullptr && format->depayloader != nullptr ? format : nullptr;
}

// What GStreamer makes of a control that does not begin with "rtsp://".
std::string AsGStreamerSends(const std::string& base, const std::string& control) {
  // A null result from the join becomes an empty string.
  gchar* joined = gst_uri_join_strings(base.c_str(), control.c_str());
  std::string out = joined ? joined : "";
  g_free(joined);
  return out;
}

void SetControl(GstSDPMedia* media, const std::string& url) {
  // Only the first media-level control is replaced, and it keeps its position; a control is added
  // when there is none.
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
    if (a->key != nullptr && std::string_view(a->key) == "control") {
      GstSDPAttribute replacement;
      gst_sdp_attribute_set(&replacement, "control", url.c_str());
      gst_sdp_media_replace_attribute(media, i, &replacement);
      return;
    }
  }
  gst_sdp_media_add_attribute(media, "control", url.c_str());
}
}  // namespace

std::string SubsessionKey(std::string_view medium, std::string_view codec) {
  std::string key;
  key.reserve(medium.size() + 1 + codec.size());
  key.append(medium).append("/").append(codec);
  for (char& c : key) c = AsciiLower(c);
  return key;
}

std::vector<CSdpStream> ChooseStreams(const GstSDPMessage* sdp,
                                      const std::function<bool(const CMediaFormat&)>& wanted) {
  std::vector<CSdpStream> chosen;
  bool haveVideo = false;
  bool haveAudio = false;
  // The loop stops once both slots are filled; later wanted media of a filled medium are skipped,
  // so the first in SDP order wins.
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp) && !(haveVideo && haveAudio); ++i) {
    CSdpStream stream;
    stream.index = i;
    stream.format = FormatOf(gst_sdp_message_get_media(sdp, i), stream.medium, stream.codec);
    if (stream.format == nullptr || !wanted(*stream.format)) continue;
    // Every medium that is not video shares the audio slot.
    bool& have = stream.format->medium == EMedium::Video ? haveVideo : haveAudio;
    if (have) continue;
    have = true;
    chosen.push_back(std::move(stream));
  }
  return chosen;
}

void KeepOnlyMedia(GstSDPMessage* sdp, std::vector<CSdpStream>& chosen) {
  GArray* medias = sdp->medias;
  guint kept = 0;
  size_t next = 0;
  for (guint i = 0; i < medias->len; ++i) {
    auto* media = &g_array_index(medias, GstSDPMedia, i);
    // This needs chosen to be in ascending index order, as ChooseStreams returns it; otherwise an
    // entry would never match and its media would be dropped.
    if (next < chosen.size() && chosen[next].index == i) {
      // The source slot is not uninitialised, because its fields now belong to slot kept.
      if (kept != i) g_array_index(medias, GstSDPMedia, kept) = *media;  // moves the fields
      // For example, chosen indices {1, 3} become {0, 1}.
      chosen[next++].index = kept++;
    } else {
      gst_sdp_media_uninit(media);
    }
  }
  g_array_set_size(medias, kept);
}

std::vector<CControlRewrite> ResolveControls(GstSDPMessage* sdp, const std::string& base) {
  std::vector<CControlRewrite> rewrites;
  // The aggregate defaults to base until the first usable session control is resolved and written
  // back in place.
  std::string aggregate = base;
  bool sessionControl = false;
  for (guint i = 0; i < gst_sdp_message_attributes_len(sdp); ++i) {
    const GstSDPAttribute* a = gst_sdp_message_get_attribute(sdp, i);
    if (a->key == nullptr || std::string_view(a->key) != "control") continue;
    const std::string value = a->value ? a->value : "";
    // An empty control or "*" is passed over, which leaves the aggregate at base.
    if (value.empty() || value == "*") continue;
    aggregate = ResolveControl(base, value, base);
    GstSDPAttribute replacement;
    gst_sdp_attribute_set(&replacement, "control", aggregate.c_str());
    gst_sdp_message_replace_attribute(sdp, i, &replacement);
    sessionControl = true;
    break;
  }
  // GStreamer takes an absolute session control as the aggregate URL (PLAY,
  // TEARDOWN); without one it would use the request URL, not the base.
  if (!sessionControl && aggregate.starts_with("rtsp://")) gst_sdp_message_add_attribute(sdp, "control", aggregate.c_str());
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    const gchar* control = gst_sdp_media_get_attribute_val(media, "control");
    const std::string url = ResolveControl(base, control ? control : "", aggregate);
    SetControl(media, url);
    // The pair is the URL GStreamer would send, made by joining url onto the aggregate, followed
    // by url itself.
    if (!url.starts_with("rtsp://")) rewrites.push_back({AsGStreamerSends(aggregate, url), url});
  }
  return rewrites;
}
