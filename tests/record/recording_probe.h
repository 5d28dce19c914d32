/*
 * Opens a media file with libavformat and copies each stream's codec parameters and every demuxed
 * packet into plain structs, so tests can check a recording without holding FFmpeg objects.
 * ReadRecording reads the whole file and closes it before returning. A file that will not open
 * yields opened false and empty tracks. The two splitters turn a packet or extradata into NAL unit
 * payloads, either from 4-byte big-endian length prefixes or from Annex B start codes.
 */
#pragma once
// Reads a recording back through libavformat, as a player would.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace recordtest {

struct Packet {
  std::vector<uint8_t> data;
  int64_t ptsUs = 0;
  bool key = false;
};

struct Track {
  std::string codec;
  int width = 0, height = 0, rate = 0, channels = 0;
  std::vector<uint8_t> extradata;
  std::vector<Packet> packets;
};

struct Recording {
  bool opened = false;
  std::string format;
  Track video, audio;
  int streams = 0;
  // Time of the later of the two tracks' last packets, in seconds. A last video packet at
  // 2,000,000 µs and a last audio packet at 1,980,000 µs give 2.0; with no packets at all the
  // result is 0.
  double DurationS() const {
    int64_t last = 0;
    for (const Track* t : {&video, &audio})
      if (!t->packets.empty()) last = std::max(last, t->packets.back().ptsUs);
    return last / 1e6;
  }
};

inline Recording ReadRecording(const std::string& path) {
  Recording r;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return r;
  r.opened = true;
  r.format = context->iformat->name;
  r.streams = static_cast<int>(context->nb_streams);
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* p = context->streams[i]->codecpar;
    // Every stream that is not video, data streams included, fills audio. A second stream of one
    // kind overwrites the first one's parameters.
    Track& t = p->codec_type == AVMEDIA_TYPE_VIDEO ? r.video : r.audio;
    t.codec = avcodec_get_name(p->codec_id);
    t.width = p->width;
    t.height = p->height;
    t.rate = p->sample_rate;
    t.channels = p->ch_layout.nb_channels;
    t.extradata.assign(p->extradata, p->extradata + p->extradata_size);
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    const AVStream* s = context->streams[packet->stream_index];
    Track& t = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? r.video : r.audio;
    Packet out;
    out.data.assign(packet->data, packet->data + packet->size);
    // Converts stream ticks to microseconds: pts 180000 in a 1/90000 time base becomes 2,000,000.
    out.ptsUs = av_rescale_q(packet->pts, s->time_base, AVRational{1, 1000000});
    out.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    t.packets.push_back(std::move(out));
    // Releases the packet's buffer so the next av_read_frame can reuse the packet.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return r;
}

// The NAL units of a length-prefixed (4-byte) packet, without their lengths.
inline std::vector<std::vector<uint8_t>> LengthPrefixedNalUnits(const std::vector<uint8_t>& packet) {
  std::vector<std::vector<uint8_t>> units;
  size_t at = 0;
  while (at + 4 <= packet.size()) {
    // The length is big-endian: 00 00 00 02 AA BB yields the unit AA BB.
    const size_t n = (size_t(packet[at]) << 24) | (size_t(packet[at + 1]) << 16) | (size_t(packet[at + 2]) << 8) |
                     packet[at + 3];
    at += 4;
    // A length that runs past the end stops the scan; the units before it are kept, and fewer than
    // 4 trailing bytes are ignored.
    if (at + n > packet.size()) break;
    units.emplace_back(packet.begin() + at, packet.begin() + at + n);
    at += n;
  }
  return units;
}

// The NAL units of an Annex B buffer, without their start codes.
inline std::vector<std::vector<uint8_t>> AnnexBNalUnits(const std::vector<uint8_t>& data) {
  std::vector<size_t> starts;  // first byte after each start code
  for (size_t i = 0; i + 3 <= data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i + 3);
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
    while (end > starts[k] && k + 1 < starts.size() && data[end - 1] == 0) --end;  // a 4-byte start code's zero
    units.emplace_back(data.begin() + starts[k], data.begin() + end);
  }
  return units;
}

}  // namespace recordtest
