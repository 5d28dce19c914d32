// Only whole pictures: a viewer that joins a running stream in the middle of
// a group of pictures, or reconnects in the middle of one, hands the host no
// picture before the decoder has had a key frame.
#include <gtest/gtest.h>

#include <string>

#include "rtsp_session_fixture.h"
#include "rtsp_test_server.h"

namespace {
using namespace std::chrono_literals;
using namespace rtsptest;

std::string Describe(const std::vector<CPictureFacts>& pictures) {
  std::string text;
  for (const CPictureFacts& p : pictures)
    text += (p.whole ? "whole" : p.barsRight ? "bars-only" : "broken") + std::string(" ");
  return text;
}

class RtspKeyFrames : public ::testing::TestWithParam<const char*> {};

TEST_P(RtspKeyFrames, AJoinOrAReconnectInTheMiddleOfAGopShowsOnlyWholePictures) {
  CRtspTestServer server;
  ASSERT_TRUE(server.Start());
  const std::string mount = std::string("/shared_") + GetParam();
  // The first viewer starts the shared stream (with a key frame) and keeps it running.
  SessionFixture first;
  ASSERT_TRUE(first.Start(server.Url(mount), "tcp"));
  ASSERT_TRUE(first.pictures.WaitFor(1, 10s)) << "no picture on " << mount;
  // A key frame comes every 2 s: the next viewer joins well after one.
  std::this_thread::sleep_for(500ms);

  SessionFixture late;
  ASSERT_TRUE(late.Start(server.Url(mount), "tcp"));
  ASSERT_TRUE(late.pictures.WaitFor(1, 10s));
  auto pictures = late.pictures.Pictures();
  EXPECT_TRUE(pictures.front().whole) << Describe(pictures);
  const auto statuses = late.Statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "waiting for a key frame"), statuses.end())
      << "the join was not in the middle of a GOP, or the wait was not said";
  EXPECT_TRUE(Eventually([&] { return late.controller.Status().Text() == "playing"; }, 2s));

  // The camera drops the late viewer's connection; it comes back mid-GOP.
  const size_t before = late.pictures.Count();
  const int breaks = CBreakCountingVideo::Breaks();
  server.DropNewestClient();
  ASSERT_TRUE(Eventually([&] { return CBreakCountingVideo::Breaks() > breaks; }, 5s)) << "no reconnect";
  ASSERT_TRUE(late.pictures.WaitFor(before + 10, 10s));
  pictures = late.pictures.Pictures();
  for (const CPictureFacts& p : pictures) EXPECT_TRUE(p.whole) << Describe(pictures);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtspKeyFrames, ::testing::Values("h264", "h265", "mpeg4"));

}  // namespace
