/*
 * Checks the test camera that the other HTTP tests rely on. Bodies from CCameraPartSource are
 * decoded with FFmpeg to show that frame numbers and the moving bar survive JPEG encoding, that
 * raw I420 and NV12 parts have the expected headers and plane sizes, and that audio parts join
 * into one continuous 1000 Hz tone. CTestCamera is then served to several CHTTPClientConnection
 * receivers at once, with and without a loop of its first ticks. Last, the camera program runs as
 * a child process through CameraProcess, to check the port it prints, its clean exit on signals
 * and exit status 2 for bad options.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "app/camera/camera_part_source.h"
#include "app/camera/test_camera.h"
#include "app/camera/test_picture.h"
#include "http/http_client_connection.h"
#include "camera_process.h"
#include "http_test_util.h"

namespace {
using namespace http_test;
using namespace std::chrono_literals;

// Decodes one body with an FFmpeg decoder.
class Decoder {
 public:
  // sampleRate is given only for PCM codecs, which need a rate and a channel layout before
  // opening; one channel is used.
  explicit Decoder(AVCodecID id, int sampleRate = 0) {
    const AVCodec* codec = avcodec_find_decoder(id);
    context_ = avcodec_alloc_context3(codec);
    if (sampleRate > 0) {
      context_->sample_rate = sampleRate;
      av_channel_layout_default(&context_->ch_layout, 1);
    }
    // If opening fails, ok_ stays false and every Decode returns null.
    ok_ = avcodec_open2(context_, codec, nullptr) == 0;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~Decoder() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  // Sends one packet and takes one frame; any failure gives null. The packet points straight into
  // body, and the returned frame belongs to the Decoder and is overwritten by the next call.
  const AVFrame* Decode(const Bytes& body) {
    if (!ok_) return nullptr;
    packet_->data = const_cast<uint8_t*>(body.data());
    packet_->size = static_cast<int>(body.size());
    if (avcodec_send_packet(context_, packet_) < 0 || avcodec_receive_frame(context_, frame_) < 0) return nullptr;
    return frame_;
  }

 private:
  bool ok_ = false;
  AVCodecContext* context_;
  AVFrame* frame_;
  AVPacket* packet_;
};

TEST(TestCameraPicture, FrameNumberAndBarSurviveJpegAndRawEncoding) {
  CCameraPartSource source(96, 64, 25);
  Decoder jpeg(AV_CODEC_ID_MJPEG);
  // Numbers around byte boundaries (255, 256, 65535) check that every digit of the frame number is
  // drawn and read back.
  for (const uint32_t n : {0u, 1u, 37u, 255u, 256u, 4097u, 65535u}) {
    SCOPED_TRACE(n);
    const AVFrame* f = jpeg.Decode(source.Body(EPartKind::Jpeg, n));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->width, 96);
    EXPECT_EQ(test_picture::ReadFrameNumber(f->data[0], f->width, f->height, f->linesize[0]), static_cast<int>(n));
    // A grey picture of the decoded luma, as a viewer would show it.
    const int pitch = 96 * 3;
    std::vector<uint8_t> bgr(static_cast<size_t>(pitch) * 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) std::memset(&bgr[y * pitch + x * 3], f->data[0][y * f->linesize[0] + x], 3);
    EXPECT_EQ(test_picture::ReadFrameNumberBgr(bgr.data(), 96, 64, pitch), static_cast<int>(n));
    const int bar = test_picture::ReadBarPositionBgr(bgr.data(), 96, 64, pitch);
    // The bar moves one pixel per frame and wraps at the width of 96, within one pixel after JPEG.
    EXPECT_NEAR(bar, static_cast<int>(n % 96), 1);
  }
}

TEST(TestCameraPicture, RawPartsCarryTheirHeaderAndPlanes) {
  struct Case {
    EPartKind kind;
    int width, height;
    std::string header;
    size_t planes;
    int stride;
  };
  // Chroma sizes round up: for 65 by 47, I420 adds two 33 by 24 planes. NV12 uses an even stride
  // of 66 for 47 luma rows plus 24 interleaved chroma rows, so 66 times 71 bytes.
  const Case cases[] = {
      {EPartKind::I420, 64, 48, "image-width: 64\r\nimage-height: 48\r\nimage-format: I420\r\n\r\n",
       64 * 48 + 2 * 32 * 24, 64},
      {EPartKind::I420, 65, 47, "image-width: 65\r\nimage-height: 47\r\nimage-format: I420\r\n\r\n",
       65 * 47 + 2 * 33 * 24, 65},
      {EPartKind::Nv12, 65, 47, "image-width: 65\r\nimage-height: 47\r\nimage-format: NV12\r\n\r\n",
       66 * (47 + 24), 66},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    CCameraPartSource source(c.width, c.height, 25);
    const Bytes body = source.Body(c.kind, 300);
    ASSERT_EQ(body.size(), c.header.size() + c.planes);
    EXPECT_EQ(std::string(body.begin(), body.begin() + static_cast<long>(c.header.size())), c.header);
    EXPECT_EQ(test_picture::ReadFrameNumber(body.data() + c.header.size(), c.width, c.height, c.stride), 300);
  }
}

TEST(TestCameraAudio, PartsCarryAContinuous1000HzTone) {
  struct Case {
    EPartKind kind;
    AVCodecID codec;
    int rate;
  };
  const Case cases[] = {{EPartKind::Pcmu, AV_CODEC_ID_PCM_MULAW, 8000},
                        {EPartKind::Pcma, AV_CODEC_ID_PCM_ALAW, 8000},
                        {EPartKind::RawAudio, AV_CODEC_ID_PCM_S16LE, 16000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(MediaTypeOf(c.kind));
    // 8000 samples a second over 30 ticks is 266.67 a tick, so parts must carry differing sample
    // counts for the tone to stay continuous.
    CCameraPartSource source(64, 48, 30);  // 30 fps: ticks of unequal sample counts
    Decoder decoder(c.codec, c.rate);
    std::vector<int16_t> samples;
    for (uint32_t tick = 0; tick < 30; ++tick) {
      const AVFrame* f = decoder.Decode(source.Body(c.kind, tick));
      ASSERT_NE(f, nullptr);
      const auto* s = reinterpret_cast<const int16_t*>(f->data[0]);
      samples.insert(samples.end(), s, s + f->nb_samples);
    }
    // One second of sound: 1000 periods, no gap or jump between parts.
    ASSERT_EQ(samples.size(), static_cast<size_t>(c.rate));
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
      const double ideal = 8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / c.rate);
      // Amplitude 8000 with a tolerance of 300 allows for mu-law and A-law quantisation, while
      // still catching a jump between parts.
      ASSERT_NEAR(samples[i], ideal, 300) << "sample " << i;
      crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    }
    // A 1000 Hz tone crosses zero twice per period, so 2000 times in one second.
    EXPECT_NEAR(crossings, 2000, 4);
  }
}

TEST(TestCamera, ServesSeveralClientsAtOnce) {
  CTestCameraOptions o;
  o.width = 64;
  o.height = 48;
  o.fps = 100;
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  SessionQueues q1, q2;
  CHTTPClientConnection r1, r2;
  r1.Initialize(q1.Params(camera.Url("a")));
  r2.Initialize(q2.Params(camera.Url("b")));
  ASSERT_TRUE(r1.Start());
  ASSERT_TRUE(r2.Start());
  EXPECT_TRUE(q1.WaitForFrames(5, 0, 5000ms));
  EXPECT_TRUE(q2.WaitForFrames(5, 0, 5000ms));
  r1.Stop();
  r2.Stop();
  // Connections counts both clients.
  EXPECT_EQ(camera.Connections(), 2);
}

TEST(TestCamera, LoopRepeatsItsFirstTicksForEveryClient) {
  CTestCameraOptions o;
  o.width = 64;
  o.height = 48;
  o.fps = 100;
  // Only the first three ticks are served, over and over.
  o.loopTicks = 3;
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  SessionQueues q1, q2;
  CHTTPClientConnection r1, r2;
  r1.Initialize(q1.Params(camera.Url("a")));
  r2.Initialize(q2.Params(camera.Url("b")));
  ASSERT_TRUE(r1.Start());
  ASSERT_TRUE(r2.Start());
  ASSERT_TRUE(q1.WaitForFrames(7, 0, 5000ms));
  ASSERT_TRUE(q2.WaitForFrames(7, 0, 5000ms));
  r1.Stop();
  r2.Stop();
  const auto& a = q1.Video();
  const auto& b = q2.Video();
  Decoder jpeg(AV_CODEC_ID_MJPEG);
  for (size_t k = 0; k < 7; ++k) {
    // Tick k repeats tick k mod 3, and the second client receives the same bytes as the first.
    EXPECT_EQ(a[k].data, a[k % 3].data) << "tick " << k;
    EXPECT_EQ(b[k].data, a[k].data) << "tick " << k;
    const AVFrame* f = jpeg.Decode(a[k].data);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(test_picture::ReadFrameNumber(f->data[0], f->width, f->height, f->linesize[0]), static_cast<int>(k % 3));
  }
}

TEST(TestCameraProgram, PrintsItsPortServesAndEndsCleanlyOnSignals) {
  for (const int sig : {SIGTERM, SIGINT}) {
    // Port 0 lets the program pick a free port, which it prints on its first output line.
    CameraProcess camera({"--port", "0", "--size", "64x48", "--fps", "100", "--mix", "jpeg,pcmu"});
    const uint16_t port = camera.Port();
    ASSERT_NE(port, 0);
    SessionQueues queues;
    CHTTPClientConnection receiver;
    receiver.Initialize(queues.Params("http://127.0.0.1:" + std::to_string(port) + "/video"));
    ASSERT_TRUE(receiver.Start());
    // Waits for three video and three audio frames.
    ASSERT_TRUE(queues.WaitForFrames(3, 3, 5000ms));
    Decoder jpeg(AV_CODEC_ID_MJPEG);
    const AVFrame* f = jpeg.Decode(queues.Video()[2].data);
    ASSERT_NE(f, nullptr);
    // Frame numbers start at 0 for each client, so the third picture carries 2.
    EXPECT_EQ(test_picture::ReadFrameNumber(f->data[0], f->width, f->height, f->linesize[0]), 2);
    EXPECT_EQ(queues.Audio()[0].mediaType, "audio/pcmu");
    // Ends while a client is still connected.
    EXPECT_EQ(camera.Signal(sig, 3000ms), 0);
    receiver.Stop();
  }
}

TEST(TestCameraProgram, RefusesBadOptions) {
  // Each row is a separate invalid command line: a size too small, an unsupported codec, an
  // unknown flag, bad or missing values for --refuse, --auth-digest, --digest-algorithm or
  // --digest-nonce-uses.
  const std::vector<std::string> cases[] = {
      {"--size", "8x8"}, {"--mix", "jpeg,h264"}, {"--bogus"}, {"--refuse", "abc"}, {"--refuse", "4011"}, {"--refuse"},
      {"--auth-digest", "nocolon"}, {"--auth-digest", ":pw"}, {"--digest-algorithm", "sha1"}, {"--digest-nonce-uses"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // Exit status 2 marks an option error; Wait returns -1 if the program starts serving instead
    // of exiting.
    CameraProcess camera(args);
    // The limit only catches a camera that starts serving instead: a
    // sanitized program on a loaded machine can take seconds to start.
    EXPECT_EQ(camera.Wait(20000ms), 2);
  }
}

}  // namespace
