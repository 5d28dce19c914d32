// A camera's SDP through what the RTSP session reads of it before anything
// is set up: the media chosen (at most one video and one audio, each of a
// format that can be depayloaded), the rest removed, and every control made
// absolute against a base. Nothing crashes, and what remains is what was chosen.
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtsp/sdp_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = gst_init_check(nullptr, nullptr, nullptr);
  if (!initialised || size > (1u << 20)) return 0;
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  gst_sdp_message_parse_buffer(data, static_cast<guint>(size), sdp);

  auto chosen = ChooseStreams(sdp, [](const CMediaFormat&) { return true; });
  int video = 0;
  int audio = 0;
  for (const CSdpStream& s : chosen) {
    if (s.format == nullptr || s.format->depayloader == nullptr) std::abort();
    (s.format->medium == EMedium::Video ? video : audio) += 1;
  }
  if (video > 1 || audio > 1) std::abort();

  KeepOnlyMedia(sdp, chosen);
  if (gst_sdp_message_medias_len(sdp) != chosen.size()) std::abort();
  ResolveControls(sdp, "rtsp://127.0.0.1:554/cam?x=1");
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    const gchar* control = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "control");
    if (control == nullptr || *control == '\0') std::abort();
  }
  gchar* text = gst_sdp_message_as_text(sdp);
  g_free(text);
  gst_sdp_message_free(sdp);
  return 0;
}
