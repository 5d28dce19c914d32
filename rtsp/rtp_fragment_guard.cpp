/*
 * Finds H.264 and H.265 RTP payloads whose first bytes name a fragmentation unit but which end
 * before the FU header does. Any other depayloader always gives false.
 */
#include "rtsp/rtp_fragment_guard.h"

#include <gst/rtp/gstrtpbuffer.h>

bool IsTruncatedFragmentationUnit(std::string_view depayloader, const uint8_t* payload, size_t size) {
  if (size == 0) return false;
  if (depayloader == "rtph264depay") {
    // FU-A and FU-B: indicator and FU header.
    const unsigned type = payload[0] & 0x1F;
    // Fewer than 2 bytes means only the indicator is present.
    return (type == 28 || type == 29) && size < 2;
  }
  if (depayloader == "rtph265depay") {
    // FU: two bytes of payload header and the FU header.
    const unsigned type = (payload[0] >> 1) & 0x3F;
    // Fewer than 3 bytes means the FU header is missing.
    return type == 49 && size < 3;
  }
  return false;
}

bool IsTruncatedFragmentationUnit(std::string_view depayloader, GstBuffer* rtp) {
  if (depayloader != "rtph264depay" && depayloader != "rtph265depay") return false;
  GstRTPBuffer map = GST_RTP_BUFFER_INIT;
  // A buffer that cannot be mapped counts as not truncated and passes on.
  if (!gst_rtp_buffer_map(rtp, GST_MAP_READ, &map)) return false;
  const bool truncated = IsTruncatedFragmentationUnit(
      depayloader, static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&map)), gst_rtp_buffer_get_payload_len(&map));
  gst_rtp_buffer_unmap(&map);
  return truncated;
}
