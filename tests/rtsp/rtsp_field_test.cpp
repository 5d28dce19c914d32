// The RTSP receiver against RTSP as field cameras and relays speak it (the
// quirks responder): control URLs joined to the base as they expect, static
// payload types, names in any letter case, parameter sets only in band or
// stale in the SDP, a short session time-out, and hundreds of media lines of
// which the first video and audio are taken.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtsp_quirks_server.h"
#include "rtsp_session_fixture.h"

namespace {
using namespace std::chrono_literals;
using namespace rtsptest;

class RtspFieldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<CRtspQuirksServer>();
    // The first start of a machine encodes the replayed streams.
    ASSERT_TRUE(server_->Start()) << "the quirks responder did not start";
  }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<CRtspQuirksServer> server_;
};
std::unique_ptr<CRtspQuirksServer> RtspFieldTest::server_;

std::string Joined(const std::vector<std::string>& items) {
  std::string all;
  for (const auto& i : items) all += i + " ";
  return all;
}

TEST_F(RtspFieldTest, EveryFormPlaysWholePicturesAndSetsUpWhereTheCameraExpects) {
  struct Case {
    const char* mount;
    std::vector<std::string> setups;  // relative to "rtsp://127.0.0.1:PORT"
    const char* audio;                // the audio codec that must arrive, or null
  };
  const Case cases[] = {
      {"/relay", {"/relay/streamid=0", "/relay/streamid=1"}, "pcmu"},
      {"/located", {"/located/live.sdp/trackID=0", "/located/live.sdp/trackID=1"}, "pcmu"},
      {"/cam/realmonitor?channel=1&subtype=0",
       {"/cam/realmonitor?channel=1&subtype=0/trackID=0", "/cam/realmonitor?channel=1&subtype=0/trackID=1"},
       "pcmu"},
      {"/trailing", {"/trailing/trackID=0", "/trailing/trackID=1"}, "l16;rate=16000;channels=1"},
      {"/absolute", {"/absolute/media/0", "/absolute/media/1"}, "pcmu"},
      {"/star", {"/star"}, nullptr},
      {"/no_control", {"/no_control"}, nullptr},
      {"/static", {"/static/trackID=0", "/static/trackID=1"}, "pcmu"},
      {"/static_pcma", {"/static_pcma/trackID=0", "/static_pcma/trackID=1"}, "pcma"},
      {"/lowercase", {"/lowercase/trackID=0", "/lowercase/trackID=1"}, "pcmu"},
      {"/no_sprop", {"/no_sprop/trackID=0"}, nullptr},
      {"/no_sprop_h265", {"/no_sprop_h265/trackID=0"}, nullptr},
      {"/stale_sprop", {"/stale_sprop/trackID=0"}, nullptr},
      {"/stale_sprop_h265", {"/stale_sprop_h265/trackID=0"}, nullptr},
      // Metadata first, then the first H.264 and the first PCMU of 300 media.
      {"/many", {"/many/trackID=1", "/many/trackID=3"}, "pcmu"},
  };
  const std::string origin = "rtsp://127.0.0.1:" + std::to_string(server_->Port());
  for (const Case& c : cases) {
    for (const char* transport : {"udp", "tcp"}) {
      SCOPED_TRACE(std::string(c.mount) + " over " + transport);
      server_->ClearLines();
      {
        SessionFixture s;
        ASSERT_TRUE(s.Start(origin + c.mount, transport));
        ASSERT_TRUE(s.pictures.WaitFor(5, 10s)) << s.controller.Status().Text() << "\n"
                                                << Joined(server_->Refused(c.mount));
        for (const CPictureFacts& p : s.pictures.Pictures()) {
          EXPECT_TRUE(p.whole);
          // In-band parameter sets win over stale ones from the SDP.
          EXPECT_EQ(p.width, 320);
          EXPECT_EQ(p.height, 240);
        }
        if (c.audio) {
          EXPECT_TRUE(Eventually([&] { return CMediaCountChannel::Counts()[c.audio] > 5; }, 3s));
        }
      }
      std::vector<std::string> expected;
      for (const auto& path : c.setups) expected.push_back(origin + path);
      EXPECT_EQ(server_->Setups(c.mount), expected);
      EXPECT_TRUE(server_->Refused(c.mount).empty()) << Joined(server_->Refused(c.mount));
    }
  }
}

TEST_F(RtspFieldTest, AShortSessionTimeOutIsKeptAliveOverUdpAndTcp) {
  for (const char* transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    server_->ClearLines();
    SessionFixture s;
    ASSERT_TRUE(s.Start(server_->Url("/timeout"), transport));
    ASSERT_TRUE(s.pictures.WaitFor(1, 10s));
    // Twice the session's time-out of 4 s.
    std::this_thread::sleep_for(8s);
    const size_t before = s.pictures.Count();
    ASSERT_TRUE(s.pictures.WaitFor(before + 10, 2s)) << "pictures stopped";
    EXPECT_EQ(server_->Count("EXPIRED", "/timeout"), 0);
    EXPECT_GE(server_->Count("KEEPALIVE", "/timeout"), 1);
    EXPECT_EQ(server_->Count("PLAY", "/timeout"), 1) << "the session was set up again";
  }
}

}  // namespace
