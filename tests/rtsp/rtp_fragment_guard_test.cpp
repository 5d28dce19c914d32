// Fragments too short for their header never reach GStreamer's depayloaders
// (H.264's reads a one-byte FU-A's header past its end and copies about 4 GB).
#include "rtsp/rtp_fragment_guard.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

GstBuffer* RtpPacket(const std::vector<uint8_t>& payload) {
  gst_init(nullptr, nullptr);
  GstBuffer* buffer = gst_rtp_buffer_new_allocate(static_cast<guint>(payload.size()), 0, 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
  if (!payload.empty()) std::memcpy(gst_rtp_buffer_get_payload(&rtp), payload.data(), payload.size());
  gst_rtp_buffer_unmap(&rtp);
  return buffer;
}

TEST(RtpFragmentGuardTest, OnlyFragmentsShorterThanTheirHeaderAreTruncated) {
  struct Case {
    const char* depayloader;
    std::vector<uint8_t> payload;
    bool truncated;
  } cases[] = {
      {"rtph264depay", {0x7C}, true},                // FU-A indicator alone
      {"rtph264depay", {0x5D}, true},                // FU-B indicator alone
      {"rtph264depay", {0x7C, 0x05}, false},         // FU-A with its header, no data
      {"rtph264depay", {0x7C, 0x85, 0x88}, false},
      {"rtph264depay", {0x65}, false},               // a one-byte single NAL unit
      {"rtph264depay", {0x78}, false},               // STAP-A: its depayloader checks sizes
      {"rtph264depay", {}, false},
      {"rtph265depay", {0x62, 0x01}, true},          // FU without its FU header
      {"rtph265depay", {0x62}, true},
      {"rtph265depay", {0x62, 0x01, 0x93}, false},
      {"rtph265depay", {0x40, 0x01}, false},         // a two-byte VPS header
      {"rtppcmudepay", {0x7C}, false},               // not a fragmenting format
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.depayloader) + ", " + std::to_string(c.payload.size()) + " bytes");
    EXPECT_EQ(IsTruncatedFragmentationUnit(c.depayloader, c.payload.data(), c.payload.size()), c.truncated);
    GstBuffer* packet = RtpPacket(c.payload);
    EXPECT_EQ(IsTruncatedFragmentationUnit(c.depayloader, packet), c.truncated);
    gst_buffer_unref(packet);
  }
}

TEST(RtpFragmentGuardTest, BytesThatAreNotRtpAreLeftToTheDepayloader) {
  gst_init(nullptr, nullptr);
  const uint8_t bytes[] = {0x00, 0x7C};
  GstBuffer* buffer = gst_buffer_new_memdup(bytes, sizeof bytes);
  EXPECT_FALSE(IsTruncatedFragmentationUnit("rtph264depay", buffer));
  gst_buffer_unref(buffer);
}

}  // namespace
