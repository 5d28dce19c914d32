#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "app/camera/test_camera.h"
#include "app/camera/test_picture.h"
#include "camera_process.h"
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

// Receiver, queues and status of one session, stopped before they go.
struct Session {
  explicit Session(const std::string& url, CTransportSettings settings = {}, uint32_t frameBufferSize = 5000000)
      : receiver(std::move(settings)) {
    receiver.Initialize(queues.Params(url, frameBufferSize, &log.status));
  }
  ~Session() { receiver.Stop(); }
  StatusLog log;
  SessionQueues queues;
  CHTTPClientConnection receiver;
};

// Texts a user may see must never hold the URL's credentials.
void ExpectNoCredentials(StatusLog& log, const std::vector<std::string>& secrets) {
  for (const auto& text : log.Texts())
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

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
  o.password = "p@ss/w:rd 1";  // written percent-encoded in the URL
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  const std::string where = "127.0.0.1:" + std::to_string(camera.Port()) + "/cam?res=1";
  {
    Session s("http://admin:p%40ss%2Fw:rd 1@" + where);
    ASSERT_TRUE(s.receiver.Start());
    EXPECT_TRUE(s.queues.WaitForFrames(3, 0, 5000ms));
    // The status follows the parts on the same thread, a moment later.
    EXPECT_TRUE(WaitUntil([&] { return s.log.Texts().back() == "playing"; }, 2000ms)) << s.log.All();
  }
  {
    // A wrong password gets the camera's refusal, which delivers nothing and
    // says why.
    Session s("http://admin:wrong@" + where);
    ASSERT_TRUE(s.receiver.Start());
    ASSERT_TRUE(WaitUntil([&] { return s.log.Count("401 Unauthorized, retrying in 1 s") == 1; }, 3000ms))
        << s.log.All();
    EXPECT_TRUE(s.queues.Video().empty());
    ExpectNoCredentials(s.log, {"admin", "wrong"});
  }
  EXPECT_EQ(camera.Requests().at(0).substr(0, 27), "GET /cam?res=1&audio HTTP/1");
}

// Each connection of the camera numbers its frames from 0, so a clean stream
// is the sequence 0, 1, ... starting again after every reconnect, each frame
// byte for byte the one the camera made, and the first of each connection
// marked as following a break.
void ExpectCleanJpegSequence(const std::vector<ReceivedFrame>& frames, int perConnection, int skipped = -1) {
  CCameraPartSource expected(64, 48, 200);
  JpegReader reader;
  int next = 0;
  int previous = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    if (next == skipped) ++next;
    const int n = reader.FrameNumber(frames[i].data);
    ASSERT_EQ(n, next);
    ASSERT_EQ(frames[i].data, expected.Body(EPartKind::Jpeg, static_cast<uint32_t>(n)));
    EXPECT_EQ(frames[i].discontinuity, n <= previous || i == 0);
    previous = n;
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
      {"reason phrase Ok", [](CTestCameraOptions& o) { o.reason = "Ok"; }, -1},
      {"no reason phrase", [](CTestCameraOptions& o) { o.reason = ""; }, -1},
      {"quoted boundary", [](CTestCameraOptions& o) { o.quotedBoundary = true; }, -1},
      {"parts without content-length", [](CTestCameraOptions& o) { o.noLength = true; }, -1},
      {"no length, lf line ends",
       [](CTestCameraOptions& o) {
         o.noLength = true;
         o.lineEnd = "\n";
       },
       -1},
      {"compact part headers", [](CTestCameraOptions& o) { o.compactHeaders = true; }, -1},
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

TEST(HttpReceiver, StatusSaysWhyNothingShowsAndNeverHoldsCredentials) {
  Listener closed;
  const uint16_t closedPort = closed.Port();
  closed.Close();
  Listener full(0);
  full.FillBacklog();
  CTestCameraOptions stalling = SmallCamera();
  stalling.stallAfterParts = 1;
  CTestCamera stallingCamera(stalling);
  ASSERT_TRUE(stallingCamera.Start());
  CTestCamera camera(SmallCamera());
  ASSERT_TRUE(camera.Start());

  struct Case {
    const char* what;
    std::string hostPort;
    std::string expected;  // a status text reached, in order after "connecting"
  };
  const auto port = [](uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
  const Case cases[] = {
      {"nothing listens", port(closedPort), "connection refused, retrying in 0.1 s"},
      {"host not found", "no-such-camera:81", "host not found, retrying in 0.1 s"},
      {"never accepts", port(full.Port()), "timed out, retrying in 0.1 s"},
      {"stalls", port(stallingCamera.Port()), "stalled, retrying in 0.1 s"},
      {"plays", port(camera.Port()), "playing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CTransportSettings settings;
    settings.connectTimeoutMs = 200;
    settings.stallTimeoutMs = 300;
    settings.lookup = [](const std::string& host, uint32_t& address) {
      address = htonl(INADDR_LOOPBACK);
      return host != "no-such-camera";
    };
    Session s("http://admin:hunter2@" + c.hostPort + "/video", settings);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.receiver.Start());
    EXPECT_LT(MsSince(start), 100) << "the connect runs on the receiver's thread";
    ASSERT_TRUE(WaitUntil([&] { return s.log.Count(c.expected) > 0; }, 3000ms)) << s.log.All();
    EXPECT_EQ(s.log.Texts().front(), "connecting");
    s.receiver.Stop();
    ExpectNoCredentials(s.log, {"admin", "hunter2"});
  }
}

TEST(HttpReceiver, RefusingCamerasAreAskedAgainOnlyAfterTheLongPause) {
  // Counted over several seconds with the product's pauses: 0, 1 and 3 s
  // give three connections (a reconnect every 100 ms would give 35).
  struct Case {
    const char* refuse;
    const char* status;
  };
  const Case cases[] = {{"401", "401 Unauthorized"}, {"404", "404 Not Found"}, {"503 Busy", "503 Busy"}};
  std::vector<std::unique_ptr<CTestCamera>> cameras;
  std::vector<std::unique_ptr<Session>> sessions;
  for (const auto& c : cases) {
    CTestCameraOptions o = SmallCamera();
    o.refuse = c.refuse;
    cameras.push_back(std::make_unique<CTestCamera>(o));
    ASSERT_TRUE(cameras.back()->Start());
    sessions.push_back(std::make_unique<Session>(cameras.back()->Url()));
    ASSERT_TRUE(sessions.back()->receiver.Start());
  }
  std::this_thread::sleep_for(3500ms);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].refuse);
    sessions[i]->receiver.Stop();
    EXPECT_GE(cameras[i]->Connections(), 2);
    EXPECT_LE(cameras[i]->Connections(), 4);
    StatusLog& log = sessions[i]->log;
    EXPECT_EQ(log.Count(std::string(cases[i].status) + ", retrying in 1 s"), 1u) << log.All();
    EXPECT_EQ(log.Count(std::string(cases[i].status) + ", retrying in 2 s"), 1u) << log.All();
    EXPECT_TRUE(sessions[i]->queues.Video().empty());
  }
}

TEST(HttpReceiver, AStalledCameraIsReconnectedAndPicturesGoOn) {
  CTestCameraOptions o = SmallCamera();
  o.stallAfterParts = 3;  // three whole parts per connection, then half of one and silence
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  CTransportSettings settings;
  settings.stallTimeoutMs = 400;
  Session s(camera.Url(), settings);
  ASSERT_TRUE(s.receiver.Start());
  ASSERT_TRUE(s.queues.WaitForFrames(9, 0, 5000ms)) << s.log.All();
  s.receiver.Stop();
  EXPECT_GE(camera.Connections(), 3);
  EXPECT_GE(s.log.Count("stalled, retrying in 0.1 s"), 2u) << s.log.All();
  ExpectCleanJpegSequence(s.queues.Video(), 3);
}

// A camera whose pictures are all larger than FrameBufferSize (a 4K raw
// camera against the default, here a small picture against a small buffer)
// shows none: the status says why, and since no whole part arrives, the
// bytes that keep coming do not keep the connection from counting as
// stalled. A camera that sends usable parts as well plays on.
TEST(HttpReceiver, PicturesLargerThanTheFrameBufferAreNamedAndCountAsAStall) {
  const size_t rawSize = CCameraPartSource(320, 240, 25).Body(EPartKind::I420, 0).size();
  const std::string why =
      "picture larger than the frame buffer: " + std::to_string(rawSize) + " bytes, FrameBufferSize 50000";
  for (const bool withLength : {true, false}) {
    SCOPED_TRACE(withLength ? "with Content-Length" : "without Content-Length");
    CTestCameraOptions o;
    o.mix = {EPartKind::I420};
    o.noLength = !withLength;
    CTestCamera camera(o);
    ASSERT_TRUE(camera.Start());
    CTransportSettings settings;
    settings.stallTimeoutMs = 400;
    Session s(camera.Url(), settings, 50000);
    ASSERT_TRUE(s.receiver.Start());
    ASSERT_TRUE(WaitUntil([&] { return s.log.Count(why + ", retrying in 0.1 s") > 0; }, 4000ms)) << s.log.All();
    ASSERT_TRUE(WaitUntil([&] { return camera.Connections() >= 2; }, 2000ms));
    s.receiver.Stop();
    const auto texts = s.log.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), why), texts.end()) << s.log.All();
    EXPECT_EQ(s.log.Count("playing"), 0u) << s.log.All();
    EXPECT_TRUE(s.queues.Video().empty());
  }

  CTestCameraOptions mixed = SmallCamera();
  mixed.fps = 25;
  mixed.width = 320;
  mixed.height = 240;
  mixed.mix = {EPartKind::Jpeg, EPartKind::I420};
  CTestCamera camera(mixed);
  ASSERT_TRUE(camera.Start());
  CTransportSettings settings;
  // Long beside the parts' 80 ms, so that only a fault (an oversized part
  // taken as no progress at all) stalls, not a loaded machine.
  settings.stallTimeoutMs = 1000;
  Session s(camera.Url(), settings, 50000);
  ASSERT_TRUE(s.receiver.Start());
  std::this_thread::sleep_for(2500ms);
  s.receiver.Stop();
  EXPECT_EQ(camera.Connections(), 1) << s.log.All();
  EXPECT_EQ(s.log.Texts().front(), "connecting");
  EXPECT_EQ(s.log.Count("playing"), 1u) << s.log.All();
  EXPECT_EQ(s.log.Texts().back(), why) << s.log.All();
  EXPECT_GE(s.queues.Video().size(), 10u);
}

TEST(HttpReceiver, PicturesResetThePauseSoACameraThatKeepsDroppingIsRejoinedAtOnce) {
  // Each connection gives a part and is then dropped. Without the reset the
  // pauses would grow (0.1, 0.2, 0.4 ... 2 s); with it every pause is 100 ms.
  // Counted over eight connections however long a loaded machine takes.
  CTestCameraOptions o = SmallCamera();
  o.closeAfterParts = 2;
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  Session s(camera.Url());
  ASSERT_TRUE(s.receiver.Start());
  EXPECT_TRUE(WaitUntil([&] { return camera.Connections() >= 8; }, 20000ms));
  s.receiver.Stop();
  EXPECT_GE(s.log.Count("connection lost, retrying in 0.1 s"), 7u) << s.log.All();
  EXPECT_EQ(s.log.Count("connection lost, retrying in 0.2 s"), 0u) << s.log.All();
}

TEST(HttpReceiver, ACameraThatRestartsOnTheSamePortShowsPicturesAgain) {
  const std::vector<std::string> args{"--size", "64x48", "--fps", "50", "--mix", "jpeg"};
  auto withPort = [&](const std::string& port) {
    std::vector<std::string> a{"--port", port};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  };
  auto camera = std::make_unique<CameraProcess>(withPort("0"));
  const uint16_t port = camera->Port();
  ASSERT_NE(port, 0);
  Session s("http://127.0.0.1:" + std::to_string(port) + "/video");
  ASSERT_TRUE(s.receiver.Start());
  ASSERT_TRUE(s.queues.WaitForFrames(5, 0, 5000ms));

  camera->Kill();  // the camera loses power
  ASSERT_TRUE(WaitUntil([&] { return s.log.Count("connection refused, retrying in") > 0; }, 2000ms)) << s.log.All();
  std::this_thread::sleep_for(1500ms);
  const size_t before = s.queues.Video().size();
  camera = std::make_unique<CameraProcess>(withPort(std::to_string(port)));
  ASSERT_EQ(camera->Port(), port);
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.queues.WaitForFrames(before + 5, 0, 5000ms)) << s.log.All();
  EXPECT_LT(MsSince(back), 3500) << "the longest pause is 2 s";
  EXPECT_TRUE(WaitUntil([&] { return s.log.Texts().back() == "playing"; }, 2000ms)) << s.log.All();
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
  // The supervisor says "playing" when it next looks, a moment after the parts.
  EXPECT_TRUE(WaitUntil([&] { return controller.Status().Text() == "playing"; }, 2000ms))
      << controller.Status().Text();
  controller.StopSession();
  EXPECT_EQ(controller.Status().Text(), "");
  EXPECT_EQ(camera.Requests().at(0), "GET /video?audio HTTP/1.0\r\n\r\n");
}

// A Basic camera: the first request ever carries no credentials, the
// camera's challenge is answered at once on a new connection, and from then
// on every connection of that control sends Basic on its first request,
// reconnects and later sessions alike. Another control starts knowing
// nothing.
TEST(HttpReceiver, BasicCredentialsGoOnlyToACameraThatAskedAndThenAtOnce) {
  CTestCameraOptions o = SmallCamera();
  o.user = "admin";
  o.password = "p@ss/w:rd 1";
  o.closeAfterParts = 3;
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  const std::string basic = "\r\nAuthorization: Basic YWRtaW46cEBzcy93OnJkIDE=\r\n";
  const auto sessionOf = [&](CStreamSessionController& controller, HttpOnlyFactory& factory, const std::string& path,
                             int connections) {
    std::lock_guard lk(controller.SessionLock());
    const int before = camera.Connections();
    ASSERT_TRUE(controller.StartSession(
        "http://admin:p%40ss%2Fw:rd 1@127.0.0.1:" + std::to_string(camera.Port()) + "/" + path, "auto"));
    EXPECT_TRUE(WaitUntil([&] { return camera.Connections() >= before + connections; }, 5000ms));
    EXPECT_TRUE(WaitUntil([&] { return factory.video->Codecs().size() >= 3; }, 5000ms));
    controller.StopSession();
  };
  StatusLog log;
  CStreamStatistics statistics;
  HttpOnlyFactory factory;
  CStreamSessionController controller(factory, statistics);
  controller.Status().SetObserver([&] { log.status.Set(controller.Status().Text()); });
  sessionOf(controller, factory, "video", 3);  // the challenge, then two connections of three parts
  sessionOf(controller, factory, "video", 1);
  HttpOnlyFactory otherFactory;
  CStreamSessionController other(otherFactory, statistics);
  sessionOf(other, otherFactory, "other", 2);

  // Each control's requests, told apart by their path.
  std::vector<std::string> first, second;
  for (const auto& r : camera.Requests()) (r.starts_with("GET /video?audio ") ? first : second).push_back(r);
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0], "GET /video?audio HTTP/1.0\r\n\r\n") << "nothing before the camera asks";
  for (size_t i = 1; i < first.size(); ++i) EXPECT_NE(first[i].find(basic), std::string::npos) << i << first[i];
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0], "GET /other?audio HTTP/1.0\r\n\r\n") << "another control knows nothing yet";
  EXPECT_NE(second[1].find(basic), std::string::npos);
  // Each challenge was answered at once: no refusal ever waited its pause.
  EXPECT_EQ(log.Count("401"), 0u) << log.All();
  ExpectNoCredentials(log, {"admin", "p@ss"});
}

}  // namespace
