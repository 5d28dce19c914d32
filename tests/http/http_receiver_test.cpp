#include <gtest/gtest.h>

#include <future>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "app/camera/test_camera.h"
#include "app/camera/test_picture.h"
#include "http/http_client_connection.h"
#include "http/http_receiver_factory.h"
#include "http_test_util.h"
#include "session/session_controller.h"
#include "video/processing_thread.h"

namespace {
using namespace http_test;
using namespace std::chrono_literals;

// Frame number of a JPEG body, read back from its decoded picture.
class JpegReader {
 public:
  JpegReader() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    context_ = avcodec_alloc_context3(codec);
    avcodec_open2(context_, codec, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~JpegReader() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  int FrameNumber(const Bytes& jpeg) {
    packet_->data = const_cast<uint8_t*>(jpeg.data());
    packet_->size = static_cast<int>(jpeg.size());
    if (avcodec_send_packet(context_, packet_) < 0 || avcodec_receive_frame(context_, frame_) < 0) return -1;
    return test_picture::ReadFrameNumber(frame_->data[0], frame_->width, frame_->height, frame_->linesize[0]);
  }

 private:
  AVCodecContext* context_;
  AVFrame* frame_;
  AVPacket* packet_;
};

CTestCameraOptions SmallCamera() {
  CTestCameraOptions o;
  o.width = 64;
  o.height = 48;
  o.fps = 200;
  return o;
}

// Receiver and queues of one session, stopped before they go.
struct Session {
  explicit Session(const std::string& url) { receiver.Initialize(queues.Params(url)); }
  ~Session() { receiver.Stop(); }
  SessionQueues queues;
  CHTTPClientConnection receiver;
};

TEST(HttpReceiver, EveryKindOfPartReachesItsQueueWithExactBytes) {
  CTestCameraOptions o = SmallCamera();
  o.mix = {EPartKind::Jpeg, EPartKind::I420, EPartKind::Pcmu, EPartKind::Nv12, EPartKind::Pcma, EPartKind::RawAudio};
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  Session s(camera.Url("video"));
  ASSERT_TRUE(s.receiver.Start());
  ASSERT_TRUE(s.queues.WaitForFrames(30, 30, 5000ms));
  s.receiver.Stop();
  EXPECT_EQ(camera.Requests().at(0), "GET /video?audio HTTP/1.0\r\n\r\n");

  CCameraPartSource expected(o.width, o.height, o.fps);
  const auto& video = s.queues.Video();
  const auto& audio = s.queues.Audio();
  for (size_t i = 0; i < 30; ++i) {
    const uint32_t tick = static_cast<uint32_t>(i / 3);
    const EPartKind videoKinds[] = {EPartKind::Jpeg, EPartKind::I420, EPartKind::Nv12};
    const EPartKind audioKinds[] = {EPartKind::Pcmu, EPartKind::Pcma, EPartKind::RawAudio};
    SCOPED_TRACE(i);
    EXPECT_EQ(video[i].mediaType, MediaTypeOf(videoKinds[i % 3]));
    EXPECT_EQ(video[i].timestamp, 0);
    EXPECT_EQ(video[i].data, expected.Body(videoKinds[i % 3], tick));
    EXPECT_EQ(audio[i].mediaType, MediaTypeOf(audioKinds[i % 3]));
    EXPECT_EQ(audio[i].data, expected.Body(audioKinds[i % 3], tick));
  }
}

TEST(HttpReceiver, SendsBasicCredentialsTheCameraAccepts) {
  CTestCameraOptions o = SmallCamera();
  o.user = "admin";
  o.password = "p4ss word";
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  const std::string where = "127.0.0.1:" + std::to_string(camera.Port()) + "/cam?res=1";
  {
    Session s("http://admin:p4ss word@" + where);
    ASSERT_TRUE(s.receiver.Start());
    EXPECT_TRUE(s.queues.WaitForFrames(3, 0, 5000ms));
  }
  {
    // A wrong password gets the camera's refusal, which delivers nothing.
    Session s("http://admin:wrong@" + where);
    ASSERT_TRUE(s.receiver.Start());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(s.queues.Video().empty());
  }
  EXPECT_EQ(camera.Requests().at(0).substr(0, 27), "GET /cam?res=1&audio HTTP/1");
}

// Each connection of the camera numbers its frames from 0, so a clean stream
// is the sequence 0, 1, ... starting again after every reconnect, each frame
// byte for byte the one the camera made.
void ExpectCleanJpegSequence(const std::vector<ReceivedFrame>& frames, int perConnection, int skipped = -1) {
  CCameraPartSource expected(64, 48, 200);
  JpegReader reader;
  int next = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    if (next == skipped) ++next;
    const int n = reader.FrameNumber(frames[i].data);
    ASSERT_EQ(n, next);
    ASSERT_EQ(frames[i].data, expected.Body(EPartKind::Jpeg, static_cast<uint32_t>(n)));
    next = perConnection > 0 ? (next + 1) % perConnection : next + 1;
  }
}

TEST(HttpReceiver, ReconnectsAfterADropAndTheStreamContinuesCleanly) {
  CTestCameraOptions o = SmallCamera();
  o.boundary = "MixedCaseBoundary";
  o.closeAfterParts = 5;
  o.closeMidPart = true;  // leaves half a part at the seam
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  Session s(camera.Url());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.receiver.Start());
  ASSERT_TRUE(s.queues.WaitForFrames(15, 0, 5000ms));
  // Two reconnects, each within about one 100 ms tick.
  EXPECT_LT(MsSince(start), 2000);
  s.receiver.Stop();
  EXPECT_GE(camera.Connections(), 3);
  ExpectCleanJpegSequence(s.queues.Video(), 5);
}

TEST(HttpReceiver, ToleratesTheCameraFaultsItCanRecoverFrom) {
  struct Case {
    const char* what;
    std::function<void(CTestCameraOptions&)> set;
    int skipped;
  };
  const Case cases[] = {
      {"http/1.1 status line", [](CTestCameraOptions& o) { o.http11 = true; }, -1},
      {"lf line ends", [](CTestCameraOptions& o) { o.lineEnd = "\n"; }, -1},
      {"cr line ends", [](CTestCameraOptions& o) { o.lineEnd = "\r"; }, -1},
      {"parts of an unknown type", [](CTestCameraOptions& o) { o.unknownEvery = 2; }, -1},
      {"negative length", [](CTestCameraOptions& o) { o.negativeLengthAt = 2; }, 2},
      {"oversized length", [](CTestCameraOptions& o) { o.oversizedLengthAt = 1; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CTestCameraOptions o = SmallCamera();
    c.set(o);
    CTestCamera camera(o);
    ASSERT_TRUE(camera.Start());
    Session s(camera.Url());
    ASSERT_TRUE(s.receiver.Start());
    ASSERT_TRUE(s.queues.WaitForFrames(6, 0, 5000ms));
    s.receiver.Stop();
    ExpectCleanJpegSequence(s.queues.Video(), 0, c.skipped);
    EXPECT_EQ(camera.Connections(), 1);
  }
}

TEST(HttpReceiver, StopReturnsPromptlyFromASilentOrStalledCamera) {
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalled mid-part" : "never answers");
    CTestCameraOptions o = SmallCamera();
    if (stall) o.stallAfterParts = 3;
    else o.neverAnswer = true;
    CTestCamera camera(o);
    ASSERT_TRUE(camera.Start());
    Session s(camera.Url());
    ASSERT_TRUE(s.receiver.Start());  // the request went out
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.queues.Video().size(), stall ? 3u : 0u);
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.receiver.Stop());
    EXPECT_LT(MsSince(stop), 1000);
    EXPECT_EQ(camera.Connections(), 1);  // waiting is not a lost connection
  }
}

TEST(HttpReceiver, StartFailsAfterTheConnectLimitWhenTheCameraNeverAccepts) {
  Listener full(0);
  full.FillBacklog();
  Session s(full.Url());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.receiver.Start());
  const auto elapsed = MsSince(start);
  EXPECT_GE(elapsed, 4900);
  EXPECT_LT(elapsed, 8000);
}

// A channel that only records what reaches it.
class RecordingChannel : public CProcessingThread {
 public:
  RecordingChannel(CFrameQueue* queue, CStreamStatistics* stats)
      : CProcessingThread(EThreadPriority::Normal, queue, stats, 0, "", 0) {}
  ~RecordingChannel() override { CProcessingThread::Stop(); }
  std::multiset<std::string> Codecs() {
    std::lock_guard lk(lock_);
    return codecs_;
  }

 protected:
  void ProcessFrame(const uint8_t*, uint32_t, std::string codec, int64_t) override {
    std::lock_guard lk(lock_);
    codecs_.insert(codec);
  }

 private:
  std::mutex lock_;
  std::multiset<std::string> codecs_;
};

class HttpOnlyFactory : public ISessionFactory {
 public:
  bool CreateAudioChannel(CFrameQueue* q, CStreamStatistics* s, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    auto c = std::make_unique<RecordingChannel>(q, s);
    audio = c.get();
    channel = std::move(c);
    return true;
  }
  bool CreateVideoChannel(CFrameQueue* q, CStreamStatistics* s, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    auto c = std::make_unique<RecordingChannel>(q, s);
    video = c.get();
    channel = std::move(c);
    return true;
  }
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind kind) override {
    return kind == EReceiverKind::Http ? CreateHttpReceiver() : nullptr;
  }
  RecordingChannel* audio = nullptr;
  RecordingChannel* video = nullptr;
};

TEST(HttpReceiver, ASessionForAnHttpUrlReceivesTheCamerasVideoAndAudio) {
  CTestCameraOptions o = SmallCamera();
  o.mix = {EPartKind::Jpeg, EPartKind::Pcma, EPartKind::I420, EPartKind::RawAudio};
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  HttpOnlyFactory factory;
  CStreamStatistics statistics;
  CStreamSessionController controller(factory, statistics);
  std::lock_guard lk(controller.SessionLock());
  ASSERT_TRUE(controller.StartSession(camera.Url(), "auto"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto v = factory.video->Codecs();
        const auto a = factory.audio->Codecs();
        return v.count("jpeg") >= 2 && v.count("x-raw") >= 2 && a.count("pcma") >= 2 && a.count("raw") >= 2;
      },
      5000ms));
  controller.StopSession();
  EXPECT_EQ(camera.Requests().at(0), "GET /video?audio HTTP/1.0\r\n\r\n");
}

}  // namespace
