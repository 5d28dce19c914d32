/*
 * Tests CStreamSessionController against fakes for its factory, receivers, channels, sinks and
 * view. All the fakes write to one shared EventLog, so a test can read back the exact order in
 * which the controller builds and tears down its parts. ControllerFixture holds the controller's
 * SessionLock around each StartSession and StopSession; the stale-fallback test takes the lock
 * itself. The tests pin down the scheme and transport table, the queue each sink feeds, and the
 * start and stop order. They also cover cleanup after a failed or throwing start and the timer
 * that restarts a UDP session over TCP when no video arrives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "session/session_controller.h"
#include "video/processing_thread.h"

namespace {
using namespace std::chrono_literals;

// Everything the fakes do, in order.
struct EventLog {
  // The lock lets fakes log from any thread while the test thread takes the log.
  std::mutex lock;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard lk(lock);
    events.push_back(std::move(e));
  }
  // Returns everything logged so far and empties the log, so each check sees only the events since
  // the last Take.
  std::vector<std::string> Take() {
    std::lock_guard lk(lock);
    return std::exchange(events, {});
  }
};

class FakeChannel : public CProcessingThread {
 public:
  FakeChannel(const char* name, EventLog& log, CFrameQueue* queue, CStreamStatistics* stats, bool countsVideo)
      : CProcessingThread(EThreadPriority::Normal, queue, stats, 0, "", 0), name_(name), log_(log),
        countsVideo_(countsVideo) {}
  // Calls the base Stop by its qualified name, so destruction stops the thread without logging a
  // second stop line.
  ~FakeChannel() override {
    CProcessingThread::Stop();
    log_.Add(std::string(name_) + ".destroyed");
  }
  // Logs the reader count before the base Stop runs, so the count still includes this channel's
  // own reader if it attached one.
  void Stop() override {
    // The queue must still exist when a channel stops (it detaches its reader).
    log_.Add(std::string(name_) + ".stop readers=" + std::to_string(Queue()->ReaderCount()));
    CProcessingThread::Stop();
  }

 protected:
  // Only the video fake counts frames, each as a key frame. VideoFramesTotal therefore rises only
  // when video reaches the video channel, and the fallback tests depend on that.
  void ProcessFrame(const uint8_t*, uint32_t size, std::string, int64_t) override {
    if (countsVideo_ && Statistics()) Statistics()->AddVideoFrame(static_cast<int32_t>(size), true);
  }

 private:
  const char* name_;
  EventLog& log_;
  bool countsVideo_;
};

class FakeReceiver : public IStreamReceiver {
 public:
  FakeReceiver(EventLog& log, EReceiverKind kind, bool deliverVideo)
      : log_(log),
        kind_(kind == EReceiverKind::Http ? "http" : kind == EReceiverKind::Rtsp ? "rtsp" : "onvif"),
        deliverVideo_(deliverVideo) {}
  ~FakeReceiver() override { log_.Add(kind_ + ".destroyed"); }
  // Logs the URL, the transport and every sink type in the map's iteration order. The tests
  // compare the tail of this line with the sink lists below.
  bool Initialize(CReceiverParams params) override {
    params_ = params;
    std::string sinks;
    for (const auto& [type, sink] : params.sinks) sinks += type + ",";
    log_.Add(kind_ + ".init " + params.url + (params.useTcp ? " tcp " : " udp ") + sinks);
    return true;
  }
  // When asked, pushes one 4-byte frame into the sink the controller registered for its medium:
  // image/jpeg for HTTP, video/h264 otherwise. at() throws if that sink is missing.
  bool Start() override {
    log_.Add(kind_ + ".start");
    if (deliverVideo_) {
      const uint8_t frame[] = {0, 0, 1, 0x65};
      params_.sinks.at(kind_ == "http" ? "image/jpeg" : "video/h264")->PushFrame({"video/h264", 0, frame, 4});
    }
    return true;
  }
  bool Stop() override {
    log_.Add(kind_ + ".stop");
    return true;
  }

 private:
  EventLog& log_;
  std::string kind_;
  bool deliverVideo_;
  CReceiverParams params_;
};

class RecordingSink : public CDataSink {
 public:
  RecordingSink(EventLog& log, std::string type, CFrameQueue* queue) : CDataSink(queue), log_(log), type_(type) {}
  // Logging its destruction makes the order in which the controller frees the sinks visible.
  ~RecordingSink() override { log_.Add("sink.destroyed " + type_); }

 private:
  EventLog& log_;
  std::string type_;
};

class FakeFactory : public ISessionFactory {
 public:
  explicit FakeFactory(EventLog& log) : log_(log) {}
  // Throwing comes before any channel is made. Otherwise the channel is handed out before the
  // return value reports whether it configured, so a failed configure still leaves a channel for
  // the controller to clean up.
  bool CreateAudioChannel(CFrameQueue* q, CStreamStatistics* s, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    if (audioThrows) throw std::bad_alloc();
    channel = std::make_unique<FakeChannel>("audio", log_, q, s, false);
    return audioConfigures;
  }
  bool CreateVideoChannel(CFrameQueue* q, CStreamStatistics* s, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    channel = std::make_unique<FakeChannel>("video", log_, q, s, true);
    return videoConfigures;
  }
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind kind) override {
    ++receiversCreated;
    return std::make_unique<FakeReceiver>(log_, kind, deliverVideo);
  }
  std::unique_ptr<IDataSink> CreateSink(const std::string& type, CFrameQueue* queue) override {
    return std::make_unique<RecordingSink>(log_, type, queue);
  }

  bool audioConfigures = true;
  bool audioThrows = false;
  bool videoConfigures = true;
  // These two are atomic because the fallback restart creates receivers while the test thread
  // polls or sleeps.
  std::atomic<bool> deliverVideo{false};
  std::atomic<int> receiversCreated{0};

 private:
  EventLog& log_;
};

class RecordingView : public ISessionView {
 public:
  RecordingView(EventLog& log) : log_(log) {}
  void ResetImage() override { log_.Add("view.reset"); }
  void InvalidateWindow() override { log_.Add("view.invalidate"); }

 private:
  EventLog& log_;
};

// The controller is declared last, so it is built after, and destroyed before, the log, factory,
// stats and view it refers to.
struct ControllerFixture {
  EventLog log;
  FakeFactory factory{log};
  CStreamStatistics stats;
  RecordingView view{log};
  CStreamSessionController controller{factory, stats, &view};

  bool Start(const std::string& url, const std::string& transport) {
    std::lock_guard lk(controller.SessionLock());
    return controller.StartSession(url, transport);
  }
  void Stop() {
    std::lock_guard lk(controller.SessionLock());
    controller.StopSession();
  }
  bool Contains(const std::vector<std::string>& events, const std::string& prefix) {
    for (const auto& e : events)
      if (e.starts_with(prefix)) return true;
    return false;
  }
};

// Alphabetical lists, each type followed by a comma, as the fake receiver logs them from the sink
// map.
const char* kHttpSinkList = "audio/pcma,audio/pcmu,audio/raw,image/jpeg,image/x-raw,";
const char* kRtspSinkList = "audio/l16,audio/pcma,audio/pcmu,video/h264,video/h265,video/jpeg,video/mp4v-es,";
}  // namespace

TEST(SessionControllerTest, SchemeAndTransportTable) {
  struct Case {
    const char* url;
    const char* transport;
    const char* label;
    const char* receiverInit;  // expected prefix of the receiver's init event
    const char* sinks;
    bool timer;
  };
  const Case cases[] = {
      {"http://10.0.0.1/video.cgi", "auto", "HTTP", "http.init http://10.0.0.1/video.cgi tcp", kHttpSinkList, false},
      {"10.0.0.1/video.cgi", "udp", "HTTP", "http.init", kHttpSinkList, false},
      {"Rtsp://cam/stream", "auto", "HTTP", "http.init", kHttpSinkList, false},
      {"rtsp://cam/stream", "udp", "UDP", "rtsp.init rtsp://cam/stream udp", kRtspSinkList, false},
      {"RTSP://cam/stream", "auto", "UDP", "rtsp.init RTSP://cam/stream udp", kRtspSinkList, true},
      {"rtsp://cam/stream", "tcp", "TCP", "rtsp.init rtsp://cam/stream tcp", kRtspSinkList, false},
      {"rtsp://cam/stream", "TCP", "UDP", "rtsp.init", kRtspSinkList, false},
      // onvif:// looks the RTSP stream up and plays it: RTSP's sinks and transports.
      {"onvif://u:p@cam/2", "udp", "UDP", "onvif.init onvif://u:p@cam/2 udp", kRtspSinkList, false},
      {"ONVIF://cam", "auto", "UDP", "onvif.init ONVIF://cam udp", kRtspSinkList, true},
      {"onvif://cam", "tcp", "TCP", "onvif.init onvif://cam tcp", kRtspSinkList, false},
  };
  for (const Case& c : cases) {
    ControllerFixture f;
    ASSERT_TRUE(f.Start(c.url, c.transport)) << c.url;
    EXPECT_EQ(f.controller.ProtocolLabel(), c.label) << c.url << " " << c.transport;
    EXPECT_EQ(f.controller.FallbackTimerId() != 0, c.timer) << c.url << " " << c.transport;
    auto events = f.log.Take();
    std::string init;
    for (const auto& e : events)
      if (e.find(".init ") != std::string::npos) init = e;
    EXPECT_TRUE(init.starts_with(c.receiverInit)) << init;
    EXPECT_TRUE(init.ends_with(c.sinks)) << init;
    // Every scheme gets the same frame buffer of 5,000,000 bytes.
    EXPECT_EQ(f.controller.ReceiverParams().frameBufferSize, 5000000u);
    f.Stop();
    // After a stop, the label is empty and no timer is left armed.
    EXPECT_EQ(f.controller.ProtocolLabel(), "");
    EXPECT_EQ(f.controller.FallbackTimerId(), 0u);
  }
}

TEST(SessionControllerTest, SinksFeedTheirMediumsQueue) {
  ControllerFixture f;
  ASSERT_TRUE(f.Start("rtsp://cam/stream", "udp"));
  const auto& sinks = f.controller.ReceiverParams().sinks;
  auto* videoReader = f.controller.VideoQueue()->AttachReader();
  auto* audioReader = f.controller.AudioQueue()->AttachReader();
  const uint8_t b = 1;
  // In an RTSP session, video sinks feed the video queue and audio sinks feed the audio queue: one
  // video frame and two audio frames give counts of 1 and 2.
  sinks.at("video/mp4v-es")->PushFrame({"video/mp4v-es", 0, &b, 1});
  sinks.at("audio/l16")->PushFrame({"audio/l16", 0, &b, 1});
  sinks.at("audio/pcma")->PushFrame({"audio/pcma", 0, &b, 1});
  EXPECT_EQ(videoReader->Count(), 1);
  EXPECT_EQ(audioReader->Count(), 2);
  // The test's readers are detached before Stop, which frees both queues.
  f.controller.VideoQueue()->DetachReader(videoReader);
  f.controller.AudioQueue()->DetachReader(audioReader);
  f.Stop();
}

TEST(SessionControllerTest, EmptyUrlCreatesNothing) {
  ControllerFixture f;
  // An empty URL is a successful start that logs nothing and creates no queues.
  EXPECT_TRUE(f.Start("", "auto"));
  EXPECT_TRUE(f.log.Take().empty());
  EXPECT_EQ(f.controller.VideoQueue(), nullptr);
  EXPECT_EQ(f.controller.ProtocolLabel(), "");
}

TEST(SessionControllerTest, FixedStartAndStopOrder) {
  ControllerFixture f;
  ASSERT_TRUE(f.Start("http://127.0.0.1/x", "auto"));
  auto start = f.log.Take();
  ASSERT_EQ(start.size(), 2u);
  EXPECT_TRUE(start[0].starts_with("http.init"));
  EXPECT_EQ(start[1], "http.start");
  // The channel and the recorder attached before the receiver started.
  EXPECT_EQ(f.controller.VideoQueue()->ReaderCount(), 2u);

  f.Stop();
  // Receiver stopped and destroyed first, then the sinks in type order. Next the video and then
  // the audio channel, each stopped while its queue still holds its reader. Only then is the view
  // reset and repainted.
  const std::vector<std::string> expected = {
      "http.stop",
      "http.destroyed",
      "sink.destroyed audio/pcma",
      "sink.destroyed audio/pcmu",
      "sink.destroyed audio/raw",
      "sink.destroyed image/jpeg",
      "sink.destroyed image/x-raw",
      "video.stop readers=1",
      "video.destroyed",
      "audio.stop readers=1",
      "audio.destroyed",
      "view.reset",
      "view.invalidate",
  };
  EXPECT_EQ(f.log.Take(), expected);
  EXPECT_EQ(f.controller.VideoQueue(), nullptr);
  EXPECT_EQ(f.controller.AudioQueue(), nullptr);

  // A second stop finds nothing and only repaints.
  f.Stop();
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"view.reset", "view.invalidate"}));
}

// A start without a stop before it (the fallback's restart, or a caller
// that forgot) must not pull the queues from under the old workers.
TEST(SessionControllerTest, StartOnARunningSessionStopsItFirst) {
  ControllerFixture f;
  ASSERT_TRUE(f.Start("http://127.0.0.1/a", "auto"));
  f.log.Take();
  ASSERT_TRUE(f.Start("rtsp://cam/b", "udp"));
  const auto events = f.log.Take();
  // Trace of the 15 events: 11 teardown events of the HTTP session, the view's reset and repaint
  // at 11 and 12, then rtsp.init and rtsp.start at 13 and 14.
  ASSERT_EQ(events.size(), 15u);
  EXPECT_EQ(events[0], "http.stop");
  EXPECT_EQ(events[1], "http.destroyed");
  EXPECT_EQ(events[7], "video.stop readers=1");
  EXPECT_EQ(events[8], "video.destroyed");
  EXPECT_EQ(events[9], "audio.stop readers=1");
  EXPECT_EQ(events[10], "audio.destroyed");
  EXPECT_TRUE(events[13].starts_with("rtsp.init rtsp://cam/b")) << events[13];
  EXPECT_EQ(f.controller.VideoQueue()->ReaderCount(), 2u);  // the channel's and the recorder's
  EXPECT_EQ(f.controller.ProtocolLabel(), "UDP");

  // A partly started session goes as well.
  f.factory.audioConfigures = false;
  EXPECT_FALSE(f.Start("http://127.0.0.1/c", "auto"));
  f.factory.audioConfigures = true;
  f.log.Take();
  ASSERT_TRUE(f.Start("http://127.0.0.1/d", "auto"));
  const auto again = f.log.Take();
  ASSERT_GE(again.size(), 2u);
  EXPECT_EQ(again[0], "audio.stop readers=0");
  EXPECT_EQ(again[1], "audio.destroyed");
  EXPECT_EQ(f.controller.AudioQueue()->ReaderCount(), 2u);
  f.Stop();
}

TEST(SessionControllerTest, FailedChannelConfigureFailsStartAndNextStopCleansUp) {
  // In both cases the start fails before any receiver is made, but the queues already exist. The
  // next Stop must destroy the failed channel and drop the queues.
  for (bool audioFails : {true, false}) {
    ControllerFixture f;
    f.factory.audioConfigures = !audioFails;
    f.factory.videoConfigures = audioFails;
    EXPECT_FALSE(f.Start("http://127.0.0.1/x", "auto"));
    EXPECT_EQ(f.factory.receiversCreated, 0);
    EXPECT_NE(f.controller.VideoQueue(), nullptr);
    f.log.Take();
    f.Stop();
    auto events = f.log.Take();
    EXPECT_TRUE(f.Contains(events, audioFails ? "audio.destroyed" : "video.destroyed"));
    EXPECT_EQ(f.controller.VideoQueue(), nullptr);
  }
}

TEST(SessionControllerTest, StartThatRunsOutOfMemoryFailsInsteadOfThrowing) {
  ControllerFixture f;
  f.factory.audioThrows = true;
  // The bad_alloc from the factory must come back as false rather than escape StartSession. No
  // receiver is made, and Stop still clears the queues.
  EXPECT_FALSE(f.Start("http://127.0.0.1/x", "auto"));
  EXPECT_EQ(f.factory.receiversCreated, 0);
  f.Stop();
  EXPECT_EQ(f.controller.VideoQueue(), nullptr);
}

TEST(SessionControllerTest, FallbackRestartsOverTcpOnceWhenNoVideo) {
  ControllerFixture f;
  // With auto on RTSP and no video within 150 ms, the session restarts over TCP; the test polls up
  // to 2 s for that label. The TCP session arms no timer, so 400 ms later there are still only two
  // receivers.
  f.controller.SetFallbackDelayMs(150);
  ASSERT_TRUE(f.Start("rtsp://cam/stream", "auto"));
  EXPECT_EQ(f.controller.ProtocolLabel(), "UDP");
  for (int i = 0; i < 100 && f.controller.ProtocolLabel() != "TCP"; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.controller.ProtocolLabel(), "TCP");
  std::this_thread::sleep_for(400ms);  // no second restart: the TCP session has no timer
  {
    // The lock keeps the count, timer and params from being read in the middle of a restart.
    std::lock_guard lk(f.controller.SessionLock());
    EXPECT_EQ(f.factory.receiversCreated, 2);
    EXPECT_EQ(f.controller.FallbackTimerId(), 0u);
    EXPECT_TRUE(f.controller.ReceiverParams().useTcp);
  }
  f.Stop();
}

TEST(SessionControllerTest, FallbackLeavesSessionWithVideoAlone) {
  ControllerFixture f;
  // On start the fake receiver pushes one frame into the video/h264 sink, and the video channel
  // counts it. With video seen, the UDP session must survive twice its 300 ms delay with one
  // receiver.
  f.factory.deliverVideo = true;
  f.controller.SetFallbackDelayMs(300);
  ASSERT_TRUE(f.Start("rtsp://cam/stream", "auto"));
  for (int i = 0; i < 100 && f.stats.VideoFramesTotal() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(f.stats.VideoFramesTotal(), 1);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(f.factory.receiversCreated, 1);
  EXPECT_EQ(f.controller.ProtocolLabel(), "UDP");
  f.Stop();
}

TEST(SessionControllerTest, StaleFallbackNeverRestartsNewerSession) {
  ControllerFixture f;
  f.controller.SetFallbackDelayMs(100);
  // The old timer falls due at 100 ms while the test holds SessionLock for 250 ms. When it can
  // finally act, the session it was armed for is gone, and it must not restart the new one. Two
  // receivers means only the old and the new one were made.
  ASSERT_TRUE(f.Start("rtsp://cam/old", "auto"));
  {
    // Hold the session lock across the old timer's due time, as a URL change
    // that is stopping the old session would; then start a new session.
    std::lock_guard lk(f.controller.SessionLock());
    std::this_thread::sleep_for(250ms);
    f.controller.StopSession();
    f.controller.StartSession("rtsp://cam/new", "udp");
  }
  std::this_thread::sleep_for(300ms);
  std::lock_guard lk(f.controller.SessionLock());
  EXPECT_EQ(f.controller.ProtocolLabel(), "UDP");
  EXPECT_EQ(f.controller.ReceiverParams().url, "rtsp://cam/new");
  EXPECT_EQ(f.factory.receiversCreated, 2);
  f.controller.StopSession();
}
