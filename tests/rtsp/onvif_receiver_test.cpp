// onvif:// URLs through the session controller into the real video channel:
// the ONVIF test device hands out the RTSP test server's streams (both real
// processes). Either profile plays, with the onvif:// URL's credentials in
// the RTSP login; refused logins wait the refusal pauses; a camera that is
// off is looked up again until it is back; a stream URL that stops working
// is looked up again; Stop is prompt in every state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtsp/onvif_receiver.h"
#include "rtsp/rtsp_receiver_factory.h"
#include "rtsp_test_server.h"
#include "session/session_controller.h"
#include "tests/control/loopback_listener.h"
#include "tests/http/onvif_test_device.h"
#include "video/processing_thread.h"
#include "video/video_channel_factory.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using onviftest::COnvifTestDevice;
using rtsptest::CRtspTestServer;

// Percent-encoded user info: %3A, %40 and %2F stand for ':', '@' and '/', so the password must be
// decoded before the RTSP login. The trailing '@' lets the string sit directly before a host.
constexpr const char* kCredentials = "viewer:s3cret%3A%40%2Fx@";

// Counts decoded pictures delivered by the video channel; tests block on WaitFor until a count is
// reached.
class CPictureCount : public INewImageCallback {
 public:
  void OnNewImage(CDecodedImagePtr image) override {
    std::lock_guard lk(lock_);
    ++count_;
    width_ = image->width;
    changed_.notify_all();
  }
  bool WaitFor(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lk(lock_);
    // The predicate makes this return at once if the count is already reached and ignores spurious
    // wakeups; false means the timeout passed first.
    return changed_.wait_for(lk, timeout, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard lk(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
  int width_ = 0;
};

// The control's parts with short pauses, so that tests run quickly; the
// refusal pauses stay the product's where a test says so.
class COnvifTestFactory : public ISessionFactory {
 public:
  explicit COnvifTestFactory(INewImageCallback* pictures) : pictures_(pictures) {}
  bool CreateAudioChannel(CFrameQueue*, CStreamStatistics*, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    // No audio channel is made, so audio is dropped and the session runs on video alone.
    channel.reset();
    return true;
  }
  bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                          std::unique_ptr<CProcessingThread>& channel) override {
    return ::CreateVideoChannel(queue, statistics, settings, pictures_, channel);
  }
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind kind) override {
    EXPECT_EQ(kind, EReceiverKind::Onvif);
    auto receiver = std::make_unique<COnvifReceiver>();
    // Unless a test asks for the product's refusal pauses, ONVIF lookups are retried within
    // fractions of a second, such as the 0.2 s retry after a refused connection that one test
    // waits for.
    if (!productRefusals) receiver->SetBackoff({100, 400}, {200, 400});
    receiver->SetRtspBackoff({100, 400}, {200, 400});
    // A 1.5 s limit on RTSP silence keeps the reaction to a stopped stream server within the
    // tests' waits.
    receiver->SetRtspSilenceLimitMs(1500);
    return receiver;
  }
  std::unique_ptr<IDataSink> CreateSink(const std::string& mediaType, CFrameQueue* queue) override {
    return CreateRtspSink(mediaType, queue);
  }
  bool productRefusals = false;

 private:
  INewImageCallback* const pictures_;
};

// Members are built in declaration order, so pictures and factory exist before the controller that
// refers to them. The destructor stops the session before any member is destroyed.
struct SessionFixture {
  CPictureCount pictures;
  COnvifTestFactory factory{&pictures};
  CStreamStatistics statistics;
  CStreamSessionController controller{factory, statistics};
  std::mutex statusLock;
  std::vector<std::string> statuses;  // every status text, in order

  SessionFixture() {
    // Records every status text as it changes; the lock pairs with Statuses(), which copies the
    // list.
    controller.Status().SetObserver([this] {
      std::lock_guard lk(statusLock);
      statuses.push_back(controller.Status().Text());
    });
  }
  ~SessionFixture() { Stop(); }
  bool Start(const std::string& url, const std::string& transport = "tcp") {
    // The session is started and stopped only with the controller's session lock held.
    std::lock_guard lk(controller.SessionLock());
    return controller.StartSession(url, transport);
  }
  void Stop() {
    std::lock_guard lk(controller.SessionLock());
    controller.StopSession();
  }
  std::vector<std::string> Statuses() {
    std::lock_guard lk(statusLock);
    return statuses;
  }
  // rfind at position 0 finds the prefix only at the start, so a longer text beginning with the
  // prefix matches, while a text that merely contains it does not.
  bool SawStatus(const std::string& prefix) {
    for (const auto& s : Statuses())
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Polls every 20 ms; the final check after the deadline lets a condition that turns true at the
// last moment still pass.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class OnvifReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()) << "the RTSP test server did not start"; }
  std::vector<std::string> Streams(std::vector<std::string> more = {}) {
    // Profile one's stream is /auth, which opens only with the right credentials, and profile
    // two's is /jpeg_l16. Extra device options are appended after these.
    std::vector<std::string> args = {"--main", server.Url("/auth"), "--sub", server.Url("/jpeg_l16")};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  CRtspTestServer server;
};
}  // namespace

TEST_F(OnvifReceiverTest, PlaysEitherProfileWithTheOnvifCredentials) {
  COnvifTestDevice device;
  ASSERT_TRUE(device.Start(Streams()));
  {
    // Profile_1 is the RTSP server's /auth: only the onvif:// URL's
    // credentials, put into the stream URL, open it.
    SessionFixture s;
    ASSERT_TRUE(s.Start(device.Url(kCredentials)));
    EXPECT_EQ(s.controller.ProtocolLabel(), "TCP");
    ASSERT_TRUE(s.pictures.WaitFor(3, 15s)) << s.controller.Status().Text();
    // The server logged a successful login to /auth, so the decoded credentials reached RTSP.
    EXPECT_FALSE(server.WaitForLine("AUTH /auth ok", 1s).empty());
    EXPECT_TRUE(Eventually([&] { return s.controller.Status().Text() == "playing"; }, 2s));
    const auto statuses = s.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[0], "connecting");
    EXPECT_TRUE(s.SawStatus("looking up the camera's stream"));
    // The password never appears in any status text.
    for (const auto& text : statuses) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
  for (const char* profile : {"/2", "/Profile_2"}) {
    SCOPED_TRACE(profile);
    // Clears the previous round's log so that the check below, that /auth was never set up,
    // concerns this round only.
    server.ClearLines();
    SessionFixture s;
    ASSERT_TRUE(s.Start(device.Url(kCredentials, profile), "udp"));
    EXPECT_EQ(s.controller.ProtocolLabel(), "UDP");
    ASSERT_TRUE(s.pictures.WaitFor(3, 15s)) << s.controller.Status().Text();
    EXPECT_FALSE(server.WaitForLine("SETUP /jpeg_l16", 1s).empty());
    EXPECT_TRUE(server.WaitForLine("SETUP /auth", 0s).empty());
  }
}

TEST_F(OnvifReceiverTest, Media2OnlyCameraWithItsClockHoursAhead) {
  COnvifTestDevice device;
  // The device answers only Media2 requests and its clock runs 10800 s ahead. Zero unauthorized
  // GetProfiles calls show the login still succeeds.
  ASSERT_TRUE(device.Start(Streams({"--media2-only", "--clock-offset", "10800"})));
  SessionFixture s;
  ASSERT_TRUE(s.Start(device.Url(kCredentials, "/SubStream")));
  ASSERT_TRUE(s.pictures.WaitFor(3, 15s)) << s.controller.Status().Text();
  EXPECT_FALSE(server.WaitForLine("SETUP /jpeg_l16", 1s).empty());
  EXPECT_EQ(device.Count("CALL GetProfiles unauthorized"), 0);
}

TEST_F(OnvifReceiverTest, AWrongPasswordSaysSoAndWaitsTheRefusalPause) {
  COnvifTestDevice device;
  ASSERT_TRUE(device.Start(Streams()));
  SessionFixture s;
  s.factory.productRefusals = true;  // 1 s, then 2 s, ...
  ASSERT_TRUE(s.Start(device.Url("viewer:wrong@")));
  // The 2 s message follows the 1 s pause and a second refusal, so its arrival within 4 s shows
  // that the pauses grow.
  ASSERT_TRUE(Eventually([&] { return s.SawStatus("ONVIF: not authorized, retrying in 2 s"); }, 4s))
      << s.controller.Status().Text();
  EXPECT_TRUE(s.SawStatus("ONVIF: not authorized, retrying in 1 s"));
  // Two lookups in the first 2.5 s: the camera sees no storm of logins.
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(device.Count("CALL GetSystemDateAndTime"), 2);
  EXPECT_EQ(s.pictures.Count(), 0);
  EXPECT_FALSE(s.SawStatus("playing"));
}

TEST_F(OnvifReceiverTest, ACameraThatIsOffIsLookedUpAgainUntilItIsBack) {
  int port = 0;
  {
    // The listener's port is freed when it leaves scope, so connections to it are refused until
    // the device takes that same port.
    CLoopbackListener gone;  // a free port, closed again
    port = gone.Port();
  }
  SessionFixture s;
  ASSERT_TRUE(s.Start("onvif://" + std::string(kCredentials) + "127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(Eventually([&] { return s.SawStatus("ONVIF: connection refused, retrying in 0.2 s"); }, 3s))
      << s.controller.Status().Text();
  COnvifTestDevice device;
  std::vector<std::string> args = Streams({"--port", std::to_string(port)});
  // The device comes up on the port the session keeps retrying; the next lookup finds it and
  // pictures follow.
  ASSERT_TRUE(device.Start(args));
  ASSERT_TRUE(s.pictures.WaitFor(3, 15s)) << s.controller.Status().Text();
}

TEST_F(OnvifReceiverTest, AStreamUrlThatStopsWorkingIsLookedUpAgain) {
  COnvifTestDevice device;
  ASSERT_TRUE(device.Start({"--main", server.Url("/h264")}));
  SessionFixture s;
  ASSERT_TRUE(s.Start(device.Url(kCredentials)));
  ASSERT_TRUE(s.pictures.WaitFor(3, 15s)) << s.controller.Status().Text();
  // Exactly one stream URL lookup so far: playing needed no second one.
  EXPECT_EQ(device.WaitForCount("CALL GetStreamUri ok", 1, 2s), 1);

  // The camera restarts its stream server on another port.
  CRtspTestServer moved;
  ASSERT_TRUE(moved.Start());
  // The device now hands out the moved server's URL, and stopping the first server breaks the old
  // URL. New pictures and a second GetStreamUri show the lookup was repeated.
  device.Command("main " + moved.Url("/h264"));
  server.Stop();
  const int before = s.pictures.Count();
  ASSERT_TRUE(s.pictures.WaitFor(before + 3, 20s)) << s.controller.Status().Text();
  EXPECT_GE(device.WaitForCount("CALL GetStreamUri ok", 2, 2s), 2);
  EXPECT_FALSE(moved.WaitForLine("PLAY /h264", 1s).empty());
}

namespace {
// Counts sink calls, and those made after the receiver said it had stopped.
struct CStopWatchSink : IDataSink {
  // Set only after Stop has returned, so any call counted in callsAfterStop came from a thread
  // that was still running.
  std::atomic<bool> stopped{false};
  std::atomic<int> calls{0};
  std::atomic<int> callsAfterStop{0};
  void Count() {
    ++calls;
    if (stopped) ++callsAfterStop;
  }
  void Configure(const CFrameInfo&) override { Count(); }
  void PushFrame(const CFrameInfo&) override { Count(); }
  void PushData(int64_t, const uint8_t*, uint32_t) override { Count(); }
  void MarkDiscontinuity() override { Count(); }
};

// How long Stop takes once the receiver has run until `ready` holds.
std::chrono::milliseconds StopWhen(const std::string& url, const std::function<bool(CConnectionStatus&)>& ready,
                                   CStopWatchSink& sink) {
  CConnectionStatus status;
  COnvifReceiver receiver;
  // 5 s pauses keep a refused login waiting long enough for Stop to be timed inside the pause, and
  // the status then reads "retrying in 5 s".
  receiver.SetBackoff({5000, 5000}, {5000, 5000});
  CReceiverParams params;
  params.url = url;
  params.useTcp = true;
  params.frameBufferSize = 5000000;
  params.status = &status;
  // One sink is registered under both video types, so the calls are counted whichever of the two
  // the stream carries.
  for (const char* type : {"video/h264", "video/jpeg"}) params.sinks[type] = &sink;
  receiver.Initialize(params);
  receiver.Start();
  // EXPECT rather than ASSERT, so the receiver is still stopped and timed even if the state never
  // came.
  EXPECT_TRUE(Eventually([&] { return ready(status); }, 15s)) << status.Text();
  const auto begin = Clock::now();
  receiver.Stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  // Flags the sink, then waits 100 ms so that any late calls land in callsAfterStop.
  sink.stopped = true;
  std::this_thread::sleep_for(100ms);
  return took;
}
}  // namespace

TEST_F(OnvifReceiverTest, StopIsPromptInEveryState) {
  // The lookup request is accepted but never answered, so the receiver is stuck waiting on it when
  // it is stopped.
  CLoopbackListener silent;  // takes the request, never answers
  CStopWatchSink duringLookup;
  EXPECT_LT(StopWhen("onvif://127.0.0.1:" + std::to_string(silent.Port()),
                     [&](CConnectionStatus& st) { return st.Text() == "looking up the camera's stream"; },
                     duringLookup)
                .count(),
            500);

  COnvifTestDevice refusing;
  ASSERT_TRUE(refusing.Start(Streams()));
  CStopWatchSink duringPause;
  EXPECT_LT(StopWhen(refusing.Url("viewer:wrong@"),
                     [](CConnectionStatus& st) { return st.Text().find("retrying in 5 s") != std::string::npos; },
                     duringPause)
                .count(),
            500);

  CStopWatchSink playing;
  // Playing also requires a sink call; stopping an active stream is allowed 3 s rather than 500
  // ms.
  EXPECT_LT(StopWhen(refusing.Url(kCredentials),
                     [&](CConnectionStatus& st) { return st.Text() == "playing" && playing.calls > 0; }, playing)
                .count(),
            3000);

  // In none of the three states did a sink call arrive after Stop returned.
  for (const auto* sink : {&duringLookup, &duringPause, &playing}) EXPECT_EQ(sink->callsAfterStop, 0);
}
