/*
 * Writes one container file through libavformat, in the order Open, WriteHeader, any number of
 * Write calls, then Close. Open makes the AVIO context, and WriteHeader picks the muxer by
 * extension, adds the tracks and lends the muxer that context. Write rescales each unit's
 * microsecond times into a packet for the interleaver, and Close ends the file and releases both
 * contexts. Each write is flushed and the AVIO error checked, so a failing disk shows up on the
 * call that hit it.
 */
#include "record/recording_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <strings.h>

namespace {
// Longest stretch a cluster or fragment holds: a killed recording loses at
// most this much (plus what the interleaver holds, below).
constexpr const char* kClusterMs = "1000";
constexpr const char* kFragmentUs = "1000000";
// How long the interleaver may hold one track's packets waiting for the
// other's (a camera whose sound stops must not hold the picture for 10 s).
constexpr int64_t kInterleaveUs = 500000;

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Position of the extension's dot in the last path component, or the length when there is none.
// "dir/name.mkv" gives 8, while "dir/.mkv" and "a.b/name" give the length. With no slash, npos + 1
// wraps to 0, so a leading dot is refused too.
size_t ExtensionAt(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path.size();
  return dot;
}

bool AddStream(AVFormatContext* context, const CTrackShape& shape, int* index) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(shape.codec.c_str());
  if (!descriptor) return false;
  AVStream* stream = avformat_new_stream(context, nullptr);
  if (!stream) return false;
  AVCodecParameters* p = stream->codecpar;
  p->codec_id = descriptor->id;
  if (shape.medium == EMedium::Video) {
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->width = shape.width;
    p->height = shape.height;
    // Only a requested base: the muxer may set its own in the header, and Write rescales to
    // whatever the stream holds by then.
    stream->time_base = AVRational{1, 90000};
    if (!shape.extradata.empty()) {
      // Zeroed padding after the codec data, which libavcodec expects past extradata.
      p->extradata = static_cast<uint8_t*>(av_mallocz(shape.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!p->extradata) return false;
      std::copy(shape.extradata.begin(), shape.extradata.end(), p->extradata);
      p->extradata_size = static_cast<int>(shape.extradata.size());
    }
  } else {
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->sample_rate = shape.rate;
    av_channel_layout_default(&p->ch_layout, shape.channels);
    // This is 0 for a codec with no fixed sample size, which leaves block_align at 0; 16-bit
    // stereo gives 16/8*2 = 4.
    p->bits_per_coded_sample = av_get_bits_per_sample(descriptor->id);
    p->block_align = p->bits_per_coded_sample / 8 * shape.channels;
    stream->time_base = AVRational{1, shape.rate};
  }
  *index = stream->index;
  return true;
}
}  // namespace

// "-number" goes before the extension, or at the end when there is none: ("dir/name", 3) gives
// "dir/name-3".
std::string NumberedPath(const std::string& path, int number) {
  const size_t at = ExtensionAt(path);
  return path.substr(0, at) + "-" + std::to_string(number) + path.substr(at);
}

bool CRecordingFile::IsMp4Path(const std::string& path) {
  const size_t at = ExtensionAt(path);
  return at < path.size() && strcasecmp(path.c_str() + at, ".mp4") == 0;
}

CRecordingFile::~CRecordingFile() { Close(nullptr); }

// Always false, so callers can return it directly; only a negative libav code adds its text.
bool CRecordingFile::Fail(const char* what, int code, std::string* error) {
  if (error) *error = std::string(what) + (code < 0 ? ": " + ErrorText(code) : std::string());
  return false;
}

bool CRecordingFile::Open(const std::string& path, std::string* error) {
  Close(nullptr);
  path_ = path;
  const int result = avio_open(&io_, path.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) return Fail("cannot create the file", result, error);
  return true;
}

bool CRecordingFile::WriteHeader(const CTrackShape* video, const CTrackShape* audio, std::string* error) {
  if (!io_ || (!video && !audio)) return Fail("nothing to record", 0, error);
  // An ".mp4" path with sound uses the mov muxer; any other path becomes Matroska.
  const char* format = IsMp4Path(path_) ? (audio ? "mov" : "mp4") : "matroska";
  int result = avformat_alloc_output_context2(&context_, nullptr, format, nullptr);
  if (result < 0) return Fail("no muxer", result, error);
  if ((video && !AddStream(context_, *video, &videoIndex_)) || (audio && !AddStream(context_, *audio, &audioIndex_)))
    return Fail("cannot describe the tracks", 0, error);
  // The muxer writes through io_ from here on, but io_ stays owned by this object; Close detaches
  // it before freeing the context.
  context_->pb = io_;
  context_->max_interleave_delta = kInterleaveUs;
  AVDictionary* options = nullptr;
  if (IsMp4Path(path_)) {
    // empty_moov writes the movie header first, with no samples, and frag_keyframe starts a
    // fragment at each key frame, so the fragments written so far play on their own.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentUs, 0);
  } else {
    av_dict_set(&options, "cluster_time_limit", kClusterMs, 0);
  }
  result = avformat_write_header(context_, &options);
  av_dict_free(&options);
  if (result < 0) return Fail("cannot write the header", result, error);
  // Set before the flush check, so Close still tries the trailer after a failed flush.
  headerWritten_ = true;
  avio_flush(context_->pb);
  if (context_->pb->error < 0) return Fail("cannot write the header", context_->pb->error, error);
  return true;
}

bool CRecordingFile::Write(const CRecordedUnit& unit, int64_t ptsUs, int64_t dtsUs, std::string* error) {
  const int index = unit.medium == EMedium::Video ? videoIndex_ : audioIndex_;
  // The unit is dropped but success is reported, so the writer goes on with its other track.
  if (!headerWritten_ || index < 0) return true;  // a track this file has not got
  AVStream* stream = context_->streams[index];
  AVPacket* packet = av_packet_alloc();
  if (!packet || av_new_packet(packet, static_cast<int>(unit.data.size())) < 0) {
    av_packet_free(&packet);
    return Fail("out of memory", 0, error);
  }
  std::copy(unit.data.begin(), unit.data.end(), packet->data);
  const AVRational microseconds{1, 1000000};
  packet->stream_index = index;
  // For example, 40000 µs into a 1/90000 base gives 3600.
  packet->pts = av_rescale_q(ptsUs, microseconds, stream->time_base);
  packet->dts = av_rescale_q(dtsUs, microseconds, stream->time_base);
  packet->duration = av_rescale_q(unit.durationUs, microseconds, stream->time_base);
  if (unit.key) packet->flags |= AV_PKT_FLAG_KEY;
  const int result = av_interleaved_write_frame(context_, packet);
  av_packet_free(&packet);
  if (result < 0) return Fail("write failed", result, error);
  avio_flush(context_->pb);
  if (context_->pb->error < 0) return Fail("write failed", context_->pb->error, error);
  return true;
}

bool CRecordingFile::Close(std::string* error) {
  bool ok = true;
  if (context_) {
    if (headerWritten_) {
      const int result = av_write_trailer(context_);
      if (result < 0 || (context_->pb && context_->pb->error < 0))
        ok = Fail("cannot end the file", result < 0 ? result : context_->pb->error, error);
    }
    // Detached so that freeing the context leaves io_ to avio_closep, which closes it and nulls
    // io_.
    context_->pb = nullptr;
    avformat_free_context(context_);
    context_ = nullptr;
  }
  if (io_) {
    if (avio_closep(&io_) < 0 && ok) ok = Fail("cannot close the file", 0, error);
  }
  // Reset so that Write drops units until a new header is written, and a second Close does
  // nothing.
  videoIndex_ = audioIndex_ = -1;
  headerWritten_ = false;
  return ok;
}
