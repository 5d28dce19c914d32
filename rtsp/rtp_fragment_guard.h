#pragma once
// Drops RTP packets that announce a fragmentation unit but are too short to
// hold its header. GStreamer 1.22's H.264 depayloader reads such a packet's
// FU header past its end and copies about 4 GB from it (a crash on one packet
// of a hostile camera). Pure functions; called on GStreamer's streaming
// threads; never throw.
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// True when payload (an RTP payload for depayloader) is a fragmentation unit
// shorter than its indicator and header.
bool IsTruncatedFragmentationUnit(std::string_view depayloader, const uint8_t* payload, size_t size);

// The same for a whole RTP packet; a packet that is not RTP is left to the
// depayloader, which rejects it.
bool IsTruncatedFragmentationUnit(std::string_view depayloader, GstBuffer* rtp);
