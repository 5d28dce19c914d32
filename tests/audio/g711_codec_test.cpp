#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <array>
#include <vector>

#include "audio/g711_codec.h"

namespace {

// Every code 0..255 through FFmpeg's own G.711 decoder: an expansion written
// independently of ours.
std::vector<int16_t> FfmpegExpansion(AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, 1);
  std::vector<int16_t> out;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::array<uint8_t, 256> codes{};
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  if (avcodec_open2(context, codec, nullptr) == 0) {
    packet->data = codes.data();
    packet->size = 256;
    if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0 &&
        frame->format == AV_SAMPLE_FMT_S16) {
      const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
      out.assign(s, s + frame->nb_samples);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return out;
}

struct Example {
  bool aLaw;
  uint8_t code;
  int16_t sample;
};

TEST(G711Codec, ReferenceExamplesOfBothLaws) {
  const Example examples[] = {
      {false, 0xFF, 0}, {false, 0x7F, 0},  {false, 0x00, -32124}, {false, 0x80, 32124},
      {true, 0xD5, 8},  {true, 0x55, -8},  {true, 0x80, 5504},    {true, 0x00, -5504},
      {true, 0xAA, 32256}, {true, 0x2A, -32256},
  };
  CG711Codec codec;
  for (const auto& e : examples) {
    codec.SetALaw(e.aLaw);
    int16_t sample = 1234;
    ASSERT_TRUE(codec.Decode(&e.code, &sample, 1));
    EXPECT_EQ(sample, e.sample) << (e.aLaw ? "A-law " : "mu-law ") << int(e.code);
  }
}

TEST(G711Codec, BothWholeTablesEqualAnIndependentDecoder) {
  const auto ulaw = FfmpegExpansion(AV_CODEC_ID_PCM_MULAW);
  const auto alaw = FfmpegExpansion(AV_CODEC_ID_PCM_ALAW);
  ASSERT_EQ(ulaw.size(), 256u);
  ASSERT_EQ(alaw.size(), 256u);
  std::array<uint8_t, 256> codes{};
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  std::array<int16_t, 256> ours{};
  CG711Codec codec;
  ASSERT_TRUE(codec.Decode(codes.data(), ours.data(), 256));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ours[i], ulaw[i]) << "mu-law code " << i;
  codec.SetALaw(true);
  ASSERT_TRUE(codec.Decode(codes.data(), ours.data(), 256));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ours[i], alaw[i]) << "A-law code " << i;
}

TEST(G711Codec, RefusedCallsWriteNothing) {
  CG711Codec codec;
  const uint8_t codes[2] = {0x00, 0x80};
  int16_t samples[2] = {7, 7};
  EXPECT_FALSE(codec.Decode(codes, samples, 0));
  EXPECT_FALSE(codec.Decode(codes, samples, -1));
  EXPECT_FALSE(codec.Decode(nullptr, samples, 2));
  EXPECT_FALSE(codec.Decode(codes, nullptr, 2));
  EXPECT_EQ(samples[0], 7);
  EXPECT_EQ(samples[1], 7);
}

}  // namespace
