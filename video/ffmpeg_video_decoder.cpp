#include "video/ffmpeg_video_decoder.h"

#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace UMC {

FFmpegVideoDecoder::~FFmpegVideoDecoder() { Close(); }

Status FFmpegVideoDecoder::Init(int threads) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(codecId_);
  if (codec == nullptr) return Status::Error;
  context_.reset(avcodec_alloc_context3(codec));
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!context_ || !packet_ || !frame_) {
    Close();
    return Status::Error;
  }
  context_->max_pixels = kMaxPicturePixels;
  context_->thread_count = threads > 0 ? threads : 1;
  // Frame threads would hold each picture back by one frame per thread.
  context_->thread_type = FF_THREAD_SLICE;
  if (codecId_ == AV_CODEC_ID_H264 || codecId_ == AV_CODEC_ID_HEVC) {
    // Input arrives one NAL unit at a time; a picture is complete when its
    // last macroblock row is decoded, and is output without reordering.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  }
  if (avcodec_open2(context_.get(), codec, nullptr) < 0) {
    Close();
    return Status::Error;
  }
  return Status::Ok;
}

Status FFmpegVideoDecoder::GetFrame(const uint8_t* data, size_t size, VideoData* out) {
  if (!context_ || out == nullptr) return Status::Error;
  if (data == nullptr) return Receive(out);
  if (size == 0 || size > static_cast<size_t>(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return Status::Error;
  // Not reference-counted: the decoder copies it into padded memory of its
  // own, so the caller's bytes are never read past their end.
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = static_cast<int>(size);
  int ret = avcodec_send_packet(context_.get(), packet_.get());
  if (ret == AVERROR(EAGAIN)) {
    // A picture of the last frame was not fetched: hand it out now and
    // queue this frame behind it.
    const Status held = Receive(out);
    ret = avcodec_send_packet(context_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    if (ret < 0) return Status::Error;
    return held == Status::Ok ? Status::Ok : Receive(out);
  }
  packet_->data = nullptr;
  packet_->size = 0;
  if (ret < 0) return Status::Error;
  return Receive(out);
}

Status FFmpegVideoDecoder::Receive(VideoData* out) {
  const int ret = avcodec_receive_frame(context_.get(), frame_.get());
  if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return Status::NoPicture;
  if (ret < 0) return Status::Error;
  out->width = frame_->width;
  out->height = frame_->height;
  out->format = frame_->format;
  out->fullRange = frame_->color_range == AVCOL_RANGE_JPEG;
  out->colorSpace = frame_->colorspace;
  out->padded = true;
  out->keyFrame = frame_->key_frame != 0;
  out->frame = frame_.get();
  for (int i = 0; i < 4; ++i) {
    out->planes[i] = frame_->data[i];
    out->pitches[i] = frame_->linesize[i];
  }
  return Status::Ok;
}

void FFmpegVideoDecoder::Close() {
  frame_.reset();
  packet_.reset();
  context_.reset();
}

void FFmpegVideoDecoder::Reset() {
  if (context_) avcodec_flush_buffers(context_.get());
}

}  // namespace UMC
