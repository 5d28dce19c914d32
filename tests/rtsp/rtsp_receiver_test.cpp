// The RTSP receiver against the RTSP test server, a real process: streams of
// every codec over UDP and TCP through the session controller into the real
// video channel; latency, declined streams, stream ends, the "auto"
// fallback, cameras that come back, prompt stops and credentials.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "rtsp/connect_diagnosis.h"
#include "rtsp/data_sink_h264.h"
#include "rtsp/rtsp_client_connection.h"
#include "rtsp/rtsp_receiver_factory.h"
#include "rtsp_session_fixture.h"
#include "rtsp_test_server.h"
#include "session/session_controller.h"
#include "tests/control/loopback_listener.h"
#include "video/processing_thread.h"
#include "video/video.h"
#include "video/video_channel_factory.h"

namespace {
using namespace std::chrono_literals;
using namespace rtsptest;

class RtspServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()) << "the RTSP test server did not start"; }
  CRtspTestServer server;
};
}  // namespace

// Each of the four mounts is played over UDP and then TCP, eight sessions in all. Every
// SessionFixture clears the static media and break counters in its constructor, so the audio
// counts checked below belong to the current session only.
TEST_F(RtspServerTest, EveryCodecReachesItsQueueAndDecodesOverUdpAndTcp) {
  struct Case {
    const char* mount;
    const char* audioCodec;  // null: the mount has no sound
  };
  for (const Case c : {Case{"/h264_pcmu", "pcmu"}, Case{"/mpeg4_pcma", "pcma"},
                       Case{"/jpeg_l16", "l16;rate=16000;channels=1"}, Case{"/h265", nullptr}}) {
    for (const char* transport : {"udp", "tcp"}) {
      SCOPED_TRACE(std::string(c.mount) + " over " + transport);
      SessionFixture s;
      ASSERT_TRUE(s.Start(server.Url(c.mount), transport));
      ASSERT_TRUE(s.pictures.WaitFor(4, 10s));
      const auto pictures = s.pictures.Pictures();
      for (const auto& p : pictures) {
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 240);
        EXPECT_TRUE(p.barsRight);
      }
      // The white bar moves between frames, so the first and fourth pictures differing in its
      // column shows that successive frames were decoded rather than one repeated.
      EXPECT_NE(pictures.front().movingBarColumn, pictures.back().movingBarColumn);
      if (c.audioCodec) {
        EXPECT_TRUE(Eventually([&] { return CMediaCountChannel::Counts()[c.audioCodec] > 0; }, 3s));
        // Exactly one media type may reach the audio channel, the mount's own audio codec; the
        // failure message prints whichever key came first.
        EXPECT_EQ(CMediaCountChannel::Counts().size(), 1u) << CMediaCountChannel::Counts().begin()->first;
      } else {
        // The mount has no sound, so the audio channel must not have counted a single frame.
        EXPECT_TRUE(CMediaCountChannel::Counts().empty());
      }
      EXPECT_TRUE(Eventually([&] { return s.controller.Status().Text() == "playing"; }, 2s))
          << s.controller.Status().Text();
    }
  }
}

// Drives CRTSPClientConnection directly into a CFrameQueue through the sink from CreateRtspSink,
// with no session controller, so the raw frames can be checked byte by byte.
TEST_F(RtspServerTest, ParameterSetsComeFirstAndEveryNalUnitIsAWholeFrame) {
  struct Case {
    const char* mount;
    const char* mediaType;
    std::vector<int> firstTypes;  // the SDP's parameter sets
    int firstKeyType;  // key frame NAL types: firstKeyType..lastKeyType
    int lastKeyType;
    int (*nalType)(uint8_t);
  };
  const Case cases[] = {
      {"/h264_2fps", "video/h264", {7, 8}, 5, 5, [](uint8_t b) { return b & 0x1f; }},
      {"/h265", "video/h265", {32, 33, 34}, 16, 21, [](uint8_t b) { return (b >> 1) & 0x3f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount);
    CFrameQueue queue(64);
    CFrameQueueReader* reader = queue.AttachReader();
    const auto sink = CreateRtspSink(c.mediaType, &queue);
    CRTSPClientConnection receiver;
    CReceiverParams params;
    params.url = server.Url(c.mount);
    params.frameBufferSize = 5000000;
    params.sinks[c.mediaType] = sink.get();
    receiver.Initialize(params);
    receiver.Start();
    std::vector<CFramePtr> frames;
    const auto isKey = [&](const CFramePtr& f) {
      // The NAL header byte sits at index 3, right after the three-byte start code 00 00 01.
      // Shorter frames get -1, which no key range contains.
      const int t = f->Size() > 3 ? c.nalType(f->Data()[3]) : -1;
      return t >= c.firstKeyType && t <= c.lastKeyType;
    };
    // A client that joins between key frames waits for the next one.
    ASSERT_TRUE(Eventually(
        [&] {
          while (auto f = reader->PopFrame()) frames.push_back(f);
          // Frames are drained on every poll. At least eight frames are needed, which also ensures
          // that the parameter-set indices checked below exist.
          return frames.size() >= 8 && std::any_of(frames.begin(), frames.end(), isKey);
        },
        10s))
        << "no key frame slice";
    // The receiver is stopped before inspection so no frame arrives while the vector is being
    // read.
    receiver.Stop();
    std::vector<int> types;
    for (const auto& f : frames) {
      ASSERT_GE(f->Size(), 4);
      EXPECT_EQ(f->MediaType(), c.mediaType);
      EXPECT_EQ(f->Data()[0], 0);
      EXPECT_EQ(f->Data()[1], 0);
      EXPECT_EQ(f->Data()[2], 1);
      // A start code inside a frame would mean two NAL units glued together.
      for (int32_t i = 3; i + 2 < f->Size(); ++i) {
        ASSERT_FALSE(f->Data()[i] == 0 && f->Data()[i + 1] == 0 && f->Data()[i + 2] == 1);
      }
      types.push_back(c.nalType(f->Data()[3]));
    }
    // The first frames must be exactly the SDP's parameter sets, in order, all stamped with
    // timestamp 0, ahead of any slice.
    for (size_t i = 0; i < c.firstTypes.size(); ++i) {
      EXPECT_EQ(types[i], c.firstTypes[i]) << i;
      EXPECT_EQ(frames[i]->Timestamp(), 0) << i;
    }
  }
}

TEST(RtspLatency, EachPictureIsShownWellWithinOneFrameIntervalOfItsLastPacket) {
  CRtspTestServer server;
  // "--log-sends" makes the server print a SENT line per frame. The test reads the number after
  // the mount as the frame index and the last field as a time in microseconds.
  ASSERT_TRUE(server.Start({"--log-sends"}));
  for (const std::string mount : {"/h264_2fps", "/h265_2fps"}) {
    SCOPED_TRACE(mount);
    SessionFixture s;
    ASSERT_TRUE(s.Start(server.Url(mount), "udp"));
    ASSERT_TRUE(s.pictures.WaitFor(4, 10s));
    // The session is stopped first so the picture log no longer grows while it is indexed.
    s.Stop();
    const auto pictures = s.pictures.Pictures();
    for (size_t n = 0; n < 4; ++n) {
      // An empty result means no SENT line for frame n arrived within 1 s.
      const std::string sent = server.WaitForLine("SENT " + mount + " " + std::to_string(n) + " ", 1s);
      ASSERT_FALSE(sent.empty()) << n;
      const long long sentUs = std::stoll(sent.substr(sent.rfind(' ') + 1));
      const long long shownUs =
          std::chrono::duration_cast<std::chrono::microseconds>(pictures[n].when.time_since_epoch()).count();
      // 500 ms between frames: a picture held back for the next frame would
      // come at least that late (the margin is for sanitizer builds).
      EXPECT_LT(shownUs - sentUs, 300000) << "picture " << n;
      // A negative gap would mean a picture was logged before its frame was sent, which points to
      // a mismatch between the two time sources.
      EXPECT_GE(shownUs - sentUs, 0) << "picture " << n;
    }
  }
}

TEST_F(RtspServerTest, TheReceptionReportOfALiveSessionHasGapsAndNoLoss) {
  SessionFixture s;
  // RTP inside the RTSP connection: nothing is lost on the way.
  ASSERT_TRUE(s.Start(server.Url("/h264_pcmu"), "tcp"));
  ASSERT_TRUE(s.pictures.WaitFor(1, 5s));
  // The wait of 2.5 s gives the QOS report at least one measurement interval before the session
  // stops.
  std::this_thread::sleep_for(2500ms);  // one measurement at least
  s.Stop();
  const std::string console = s.factory.Console();
  // Everything before the report header is skipped so that matches come only from the QOS block.
  const size_t begin = console.find("Begin QOS statistics:");
  ASSERT_NE(begin, std::string::npos) << console;
  const std::string report = console.substr(begin);
  for (const char* subsession : {"subsession video/H264\n", "subsession audio/PCMU\n"}) {
    const size_t at = report.find(subsession);
    ASSERT_NE(at, std::string::npos) << report;
    // The block runs from this subsession's header to the next "subsession"; for the last block
    // find returns npos and substr takes the rest of the report.
    const std::string block = report.substr(at, report.find("subsession", at + 1) - at);
    // The report separates field name and value with a tab, so the exact "name \t0\n" form matches
    // only a zero value.
    EXPECT_NE(block.find("num_packets_lost \t0\n"), std::string::npos) << block;
    EXPECT_NE(block.find("packet_loss_percentage_max \t0\n"), std::string::npos) << block;
    EXPECT_NE(block.find("inter_packet_gap_ms_min"), std::string::npos) << block;
    EXPECT_NE(block.find("inter_packet_gap_ms_max"), std::string::npos) << block;
    EXPECT_EQ(block.find("unavailable"), std::string::npos) << block;
  }
}

TEST_F(RtspServerTest, EveryUrlFormPlays) {
  // Capitals, and RTSP tunnelled in HTTP (GET and POST on the same port).
  const std::string hostAndPath = "127.0.0.1:" + std::to_string(server.Port()) + "/h264";
  // All three schemes address the same host, port and path, and "auto" lets the controller choose
  // the transport.
  for (const std::string scheme : {"rtsp://", "RTSP://", "rtsph://"}) {
    SCOPED_TRACE(scheme);
    SessionFixture s;
    ASSERT_TRUE(s.Start(scheme + hostAndPath, "auto"));
    ASSERT_TRUE(s.pictures.WaitFor(3, 10s)) << s.controller.Status().Text();
    for (const CPictureFacts& p : s.pictures.Pictures()) EXPECT_TRUE(p.whole);
    // TLS and the tunnel carry RTP inside their own connection.
    EXPECT_EQ(s.controller.ProtocolLabel(), scheme == "rtsph://" ? "TCP" : "UDP");
  }
}

TEST_F(RtspServerTest, AStreamWithoutSinkIsNeverSetUp) {
  SessionFixture s;
  ASSERT_TRUE(s.Start(server.Url("/h264_aac_pcmu"), "udp"));
  ASSERT_TRUE(s.pictures.WaitFor(2, 10s));
  std::set<std::string> setups;
  // Only SETUP lines are gathered, and the set drops duplicates from repeated attempts.
  for (const auto& line : server.Lines()) {
    if (line.rfind("SETUP ", 0) == 0) setups.insert(line);
  }
  EXPECT_TRUE(setups.count("SETUP /h264_aac_pcmu stream=0"));
  // Only the stream that has a sink may be set up; stream=1, the AAC stream, must never appear.
  EXPECT_FALSE(setups.count("SETUP /h264_aac_pcmu stream=1")) << "the AAC stream was set up";
}

TEST_F(RtspServerTest, AStreamThatEndsIsSetUpAgain) {
  SessionFixture s;
  ASSERT_TRUE(s.Start(server.Url("/ends"), "tcp"));
  // The server ends the stream with an RTCP BYE, which the receiver's console log reports.
  ASSERT_TRUE(Eventually([&] { return s.factory.Console().find("Received RTCP \"BYE\"") != std::string::npos; }, 10s));
  // Every stream ended: the attempt is over and the camera is asked again.
  ASSERT_TRUE(Eventually([&] { return s.controller.Status().Text().find("stream ended") == 0; }, 5s))
      << s.controller.Status().Text();
  const size_t before = s.pictures.Count();
  // Three more pictures after the "stream ended" status show that a new attempt played again.
  EXPECT_TRUE(s.pictures.WaitFor(before + 3, 5s));
}

TEST_F(RtspServerTest, AutoFallsBackToTcpWhenUdpBringsNoVideo) {
  SessionFixture s;
  // The fallback delay is 1.5 s, so the first second below passes with UDP still chosen and no
  // picture.
  s.controller.SetFallbackDelayMs(1500);
  ASSERT_TRUE(s.Start(server.Url("/tcp_only"), "auto"));
  EXPECT_EQ(s.controller.ProtocolLabel(), "UDP");
  EXPECT_FALSE(s.pictures.WaitFor(1, 1000ms));
  // The camera refuses RTP over UDP: the user is told so between attempts.
  EXPECT_TRUE(Eventually([&] { return s.controller.Status().Text().find("461") == 0; }, 1s))
      << s.controller.Status().Text();
  ASSERT_TRUE(Eventually([&] { return s.controller.ProtocolLabel() == "TCP"; }, 3s));
  EXPECT_TRUE(s.pictures.WaitFor(3, 10s));

  // Forced UDP stays without video.
  SessionFixture udp;
  ASSERT_TRUE(udp.Start(server.Url("/tcp_only"), "udp"));
  EXPECT_FALSE(udp.pictures.WaitFor(1, 2500ms));
  // With the transport forced, the controller never switches, even after the 1.5 s the auto case
  // waited.
  EXPECT_EQ(udp.controller.ProtocolLabel(), "UDP");
}

TEST_F(RtspServerTest, ACameraThatRestartsShowsPicturesAgain) {
  SessionFixture s;
  ASSERT_TRUE(s.Start(server.Url("/h264_pcmu"), "tcp"));
  ASSERT_TRUE(s.pictures.WaitFor(3, 10s));
  // The fixture cleared the break counter, and the first connection itself counts as one break.
  EXPECT_EQ(CBreakCountingVideo::Breaks(), 1) << "the first connection";
  server.Stop();
  // The server stays down for 1.5 s, long enough for the receiver to lose the connection and fail
  // attempts before the restart.
  std::this_thread::sleep_for(1500ms);
  const size_t before = s.pictures.Count();
  ASSERT_TRUE(server.Restart());
  EXPECT_TRUE(s.pictures.WaitFor(before + 5, 10s));
  // The new connection's stream reached a reset decoder, and decodes whole.
  EXPECT_GE(CBreakCountingVideo::Breaks(), 2);
  const auto after = s.pictures.Pictures();
  // Only pictures from the restarted server are checked, from index `before` on.
  for (size_t i = before; i < after.size(); ++i) EXPECT_TRUE(after[i].barsRight) << i;
  EXPECT_TRUE(Eventually([&] { return s.controller.Status().Text() == "playing"; }, 2s))
      << s.controller.Status().Text();
}

TEST_F(RtspServerTest, ACameraThatFreezesIsNoticedAndShowsPicturesWhenItThaws) {
  SessionFixture s;
  ASSERT_TRUE(s.Start(server.Url("/h264_pcmu"), "tcp"));
  ASSERT_TRUE(s.pictures.WaitFor(3, 10s));
  server.Freeze();
  // The fixture's 1500 ms silence limit lets a frozen stream be reported as stalled well within 4
  // s.
  EXPECT_TRUE(Eventually([&] { return s.controller.Status().Text().find("stalled, retrying") == 0; }, 4s))
      << s.controller.Status().Text();
  server.Thaw();
  const size_t before = s.pictures.Count();
  EXPECT_TRUE(s.pictures.WaitFor(before + 5, 10s));
}

TEST_F(RtspServerTest, CredentialsReachTheCameraAndNoText) {
  const std::string password = "s3cret:@/x";
  SessionFixture s;
  // The password is percent-encoded in the URL's user info: %3A, %40 and %2F decode to ':', '@'
  // and '/'.
  ASSERT_TRUE(s.Start(server.Url("/auth", "viewer:s3cret%3A%40%2Fx@"), "tcp"));
  EXPECT_TRUE(s.pictures.WaitFor(2, 10s));
  EXPECT_FALSE(server.WaitForLine("AUTH /auth ok", 1s).empty());
  s.Stop();
  // Neither the password nor any part of it may appear in the receiver's console lines.
  EXPECT_EQ(s.factory.Console().find("s3cret"), std::string::npos);
  // The opened URL is logged with the host directly after the scheme, so it carries no
  // credentials.
  EXPECT_NE(s.factory.Console().find("Opened URL rtsp://127.0.0.1:"), std::string::npos);

  SessionFixture wrong;
  ASSERT_TRUE(wrong.Start(server.Url("/auth", "viewer:nope@"), "tcp"));
  ASSERT_TRUE(Eventually([&] { return wrong.controller.Status().Text().find("401") == 0; }, 5s));
  EXPECT_NE(wrong.controller.Status().Text().find("retrying"), std::string::npos);
  // The rejected password must not leak into the status text either.
  EXPECT_EQ(wrong.controller.Status().Text().find("nope"), std::string::npos);
  EXPECT_FALSE(wrong.pictures.WaitFor(1, 500ms));
}

namespace {
// Counts sink calls, and those made after the receiver said it had stopped.
struct CStopWatchSink : IDataSink {
  // The counters are atomic because the receiver's thread calls the sink while the test thread
  // reads them.
  std::atomic<bool> stopped{false};
  std::atomic<int> calls{0};
  std::atomic<int> callsAfterStop{0};
  void Count() {
    ++calls;
    // A call counts as late only once `stopped` has been set, which StopAfter does after Stop
    // returns.
    if (stopped) ++callsAfterStop;
  }
  void Configure(const CFrameInfo&) override { Count(); }
  void PushFrame(const CFrameInfo&) override { Count(); }
  void PushData(int64_t, const uint8_t*, uint32_t) override { Count(); }
  void MarkDiscontinuity() override { Count(); }
};

// How long Stop takes after the receiver has run for `runFor`.
std::chrono::milliseconds StopAfter(const std::string& url, std::chrono::milliseconds runFor, CStopWatchSink& sink,
                                    bool useTcp = false) {
  // The pauses are 300 ms, shorter than the run times below, so a run can end inside a pause.
  CRTSPClientConnection receiver;
  receiver.SetBackoff({300, 300}, {300, 300});
  CReceiverParams params;
  params.url = url;
  params.useTcp = useTcp;
  params.frameBufferSize = 5000000;
  // Both media types share one sink, so it counts every call from either stream.
  for (const char* type : {"video/h264", "audio/pcmu"}) params.sinks[type] = &sink;
  receiver.Initialize(params);
  receiver.Start();
  std::this_thread::sleep_for(runFor);
  const auto begin = Clock::now();
  receiver.Stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  // After `stopped` is set, 100 ms more are allowed for any late sink call to be counted.
  sink.stopped = true;
  std::this_thread::sleep_for(100ms);
  return took;
}
}  // namespace

TEST(RtspStop, IsPromptInEveryStateAndNoSinkIsCalledAfterwards) {
  CLoopbackListener silent;  // accepts, reads, never answers
  CStopWatchSink atSilentPeer;
  // The silent peer leaves the receiver waiting on an answer that never comes, and Stop must still
  // return within 3 s.
  EXPECT_LT(StopAfter("rtsp://127.0.0.1:" + std::to_string(silent.Port()) + "/x", 500ms, atSilentPeer).count(), 3000);

  CRtspTestServer server;
  ASSERT_TRUE(server.Start());
  CStopWatchSink duringSetUp;
  // With zero run time, Stop lands while the session is being set up.
  EXPECT_LT(StopAfter(server.Url("/h264_pcmu"), 0ms, duringSetUp).count(), 3000);

  CStopWatchSink playing;
  // Over TCP for 1.5 s the session plays, and calls > 0 shows data really reached the sink.
  EXPECT_LT(StopAfter(server.Url("/h264_pcmu"), 1500ms, playing, true).count(), 3000);
  EXPECT_GT(playing.calls, 0);

  // Nothing listens on the port once the server is gone: attempts fail at
  // once and the receiver sits in its pauses.
  const std::string gone = server.Url("/h264_pcmu");
  server.Stop();
  CStopWatchSink duringPause;
  // After 450 ms with 300 ms pauses, Stop most likely falls in a pause between failed attempts.
  EXPECT_LT(StopAfter(gone, 450ms, duringPause).count(), 3000);

  for (const auto* sink : {&atSilentPeer, &duringSetUp, &playing, &duringPause}) EXPECT_EQ(sink->callsAfterStop, 0);
}

TEST(RtspStop, DuringThePauseAfterAFailedConnectEndsCleanlyEveryTime) {
  // Attempts at a closed port fail at once; with pauses of a millisecond a
  // stop lands in every phase: an attempt, its diagnosis, the pause.
  int port = 0;
  {
    // The listener is bound and then destroyed at the end of the block, which leaves a port with
    // nothing listening.
    CLoopbackListener gone;
    port = gone.Port();
  }
  // The fixed seed gives every run the same sequence of stop delays, each between 0 and 19999 µs.
  std::srand(7);
  for (int i = 0; i < 60; ++i) {
    CConnectionStatus status;
    CRTSPClientConnection receiver;
    receiver.SetBackoff({1, 1}, {1, 1});
    CReceiverParams params;
    params.url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
    params.status = &status;
    receiver.Initialize(params);
    receiver.Start();
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 20000));
    const auto begin = Clock::now();
    receiver.Stop();
    EXPECT_LT(Clock::now() - begin, 1s);
    const std::string after = status.Text();
    std::this_thread::sleep_for(5ms);
    // The status text must be final once Stop returns; a change 5 ms later means work went on
    // after the stop.
    EXPECT_EQ(status.Text(), after) << "the status changed after the stop";
  }
}

// A camera that refuses with a reason of its own making.
class CRefusingCamera {
 public:
  explicit CRefusingCamera(std::string reason) : reason_(std::move(reason)) {
    // The thread starts in the constructor body, after listener_ and stop_ are built, because the
    // members are declared before thread_.
    thread_ = std::thread([this] { Serve(); });
  }
  ~CRefusingCamera() {
    // Setting stop_ before join lets Serve leave its loop within one 100 ms Accept wait.
    stop_ = true;
    thread_.join();
  }
  int Port() const { return listener_.Port(); }

 private:
  void Serve() {
    while (!stop_) {
      const int client = listener_.Accept(100);
      // A negative result means no client this time; the loop goes back to check stop_.
      if (client < 0) continue;
      std::string request;
      char buffer[1024];
      pollfd p{client, POLLIN, 0};
      // Reading continues until the blank line that ends the headers, waiting at most 1 s per
      // read. It stops early on close or error.
      while (request.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 1000) == 1) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const size_t cseq = request.find("CSeq:");
      const std::string number =
          cseq == std::string::npos ? "1" : request.substr(cseq + 5, request.find("\r\n", cseq) - cseq - 5);
      const std::string answer = "RTSP/1.0 503 " + reason_ + "\r\nCSeq:" + number + "\r\n\r\n";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  const std::string reason_;
  CLoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(RtspStatus, ACamerasRefusalReasonIsShownAsPrintableTextOfLimitedLength) {
  // The reason holds an escape byte, a DEL byte and 200 'A's, testing both control characters and
  // length.
  CRefusingCamera camera("Busy \x1b[31m\x7f" + std::string(200, 'A'));
  CConnectionStatus status;
  CRTSPClientConnection receiver;
  // Both pauses are set to 2000 ms, which the status text reports as "retrying in 2 s".
  receiver.SetBackoff({2000, 2000}, {2000, 2000});
  CReceiverParams params;
  params.url = "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/x";
  params.status = &status;
  receiver.Initialize(params);
  receiver.Start();
  ASSERT_TRUE(Eventually([&] { return status.Text().find("503") == 0; }, 5s)) << status.Text();
  receiver.Stop();
  const std::string text = status.Text();
  // Worked example: the reason "Busy \x1b[31m\x7f" plus 200 'A's becomes "Busy ?[31m?" (11
  // characters, each control byte replaced by '?') followed by 53 'A's, 64 characters in all.
  EXPECT_EQ(text, "503 Busy ?[31m?" + std::string(64 - 11, 'A') + ", retrying in 2 s");
}

// Something on an rtsps:// address that answers slowly and not in TLS.
class CSlowPlainCamera {
 public:
  CSlowPlainCamera() {
    thread_ = std::thread([this] {
      while (!stop_) {
        const int client = listener_.Accept(100);
        if (client < 0) continue;
        // The 500 ms delay before answering is longer than the 100 ms pause, so the diagnosis
        // finishes after the next attempt has begun.
        std::this_thread::sleep_for(500ms);
        const std::string answer = "RTSP/1.0 400 Bad Request\r\nCSeq: 1\r\n\r\n";
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~CSlowPlainCamera() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return listener_.Port(); }

 private:
  CLoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(RtspStatus, AReasonFoundAfterTheNextAttemptBeganIsStillSaid) {
  // Finding out takes longer than the pause before the next attempt.
  CSlowPlainCamera camera;
  CConnectionStatus status;
  CRTSPClientConnection receiver;
  receiver.SetBackoff({100, 100}, {100, 100});
  CReceiverParams params;
  params.url = "rtsps://127.0.0.1:" + std::to_string(camera.Port()) + "/x";
  params.status = &status;
  receiver.Initialize(params);
  receiver.Start();
  EXPECT_TRUE(Eventually([&] { return status.Text().rfind("TLS handshake failed, retrying in", 0) == 0; }, 15s))
      << status.Text();
  receiver.Stop();
}

TEST(RtspStatus, SaysWhyACameraCannotBeReached) {
  // A port nobody listens on: the RTSP client only says it failed; the
  // receiver finds out why while it waits for the next attempt.
  int port = 0;
  {
    CLoopbackListener gone;  // a free port, closed again
    port = gone.Port();
  }
  CConnectionStatus status;
  CRTSPClientConnection receiver;
  receiver.SetBackoff({2000, 2000}, {2000, 2000});
  CReceiverParams params;
  params.url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
  params.status = &status;
  receiver.Initialize(params);
  receiver.Start();
  // The exact text includes the 2 s pause from the 2000 ms backoff.
  EXPECT_TRUE(Eventually([&] { return status.Text() == "connection refused, retrying in 2 s"; }, 3s)) << status.Text();
  receiver.Stop();

  // Each GError is built with an empty message so that only its domain and code can decide the
  // text. Codes with no text of their own fall back to "cannot connect".
  for (const auto& [error, text] : std::vector<std::pair<GError*, std::string>>{
           {g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, ""), "connection refused"},
           {g_error_new_literal(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, ""), "host not found"},
           {g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, ""), "timed out"},
           {g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, ""), "host unreachable"},
           {g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, ""), "cannot connect"}}) {
    EXPECT_EQ(ConnectFailureText(error), text);
    // Each error is freed right after its check, since g_error_new_literal allocates it.
    g_error_free(error);
  }
}
