#include <gtest/gtest.h>

#include "app/viewer/viewer_options.h"

namespace {
bool Parse(std::vector<std::string> args, CViewerOptions* o, std::string* error) {
  std::vector<char*> argv{const_cast<char*>("tavrel-view")};
  for (auto& a : args) argv.push_back(a.data());
  return ParseViewerOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}
}  // namespace

TEST(ViewerOptionsTest, PropertiesSettingsAndUrlsInOrder) {
  CViewerOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--set", "EnableResize=0", "--set", "Zoom=2", "--setting", "ShowStatistics=1", "--size",
                     "800x600", "http://a/x", "rtsp://b/y", "--snapshot", "s.png", "--frames", "3", "--verbose", "--record", "r.mkv"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.properties, (std::vector<std::pair<std::string, std::string>>{{"EnableResize", "0"}, {"Zoom", "2"}}));
  EXPECT_EQ(o.settings.size(), 1u);
  EXPECT_EQ(o.urls, (std::vector<std::string>{"http://a/x", "rtsp://b/y"}));
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_EQ(o.snapshotPath, "s.png");
  EXPECT_EQ(o.snapshotFrames, 3);
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.recordPath, "r.mkv");
}

TEST(ViewerOptionsTest, BadCommandLinesAreRefusedWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {},                                 // no URL
      {"--set", "Zoom", "http://a/x"},    // no '='
      {"--set", "=2", "http://a/x"},      // no name
      {"--size", "10x10", "http://a/x"},  // too small
      {"--size", "800", "http://a/x"},    // no height
      {"--frames"},                       // value missing
      {"http://a/x", "--record"},         // no file
      {"--bogus", "http://a/x"},          // unknown option
      {"--grid", "--snapshot", "s.png", "http://a/x"},  // a wall is a window
      {"--grid", "--parent", "0x400001", "http://a/x"},  // a wall opens its own window
      {"--discover", "http://a/x"},                      // a list, not a stream
      {"--discover-interface", "lo", "http://a/x"},      // only with --discover
      {"--discover", "--discover-port", "0"},
      {"--discover", "--discover-interface", "lo,eth0"},  // one per option
      {"--seconds", "0", "http://a/x"},                  // at least one second
      {"--seconds", "2", "--snapshot", "s.png", "http://a/x"},  // snapshot mode ends by itself
  };
  for (const auto& args : bad) {
    CViewerOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, &o, &error)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(error.empty());
  }
  CViewerOptions o;
  std::string error;
  EXPECT_TRUE(Parse({"--register"}, &o, &error));  // registration alone needs no URL
  EXPECT_EQ(o.seconds, 0);
  EXPECT_TRUE(Parse({"--seconds", "90", "--grid", "http://a/x"}, &o, &error)) << error;
  EXPECT_EQ(o.seconds, 90);
}

TEST(ViewerOptionsTest, DiscoverWithInterfacesPortAndTimeout) {
  CViewerOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--discover"}, &o, &error)) << error;
  EXPECT_TRUE(o.discover);
  EXPECT_TRUE(o.discoverInterfaces.empty());
  EXPECT_EQ(o.discoverPort, 3702);
  EXPECT_FALSE(o.timeoutGiven);
  CViewerOptions more;
  ASSERT_TRUE(Parse({"--discover", "--discover-interface", "127.0.0.1", "--discover-interface", "eth0",
                     "--discover-port", "3703", "--timeout", "2"},
                    &more, &error))
      << error;
  EXPECT_EQ(more.discoverInterfaces, (std::vector<std::string>{"127.0.0.1", "eth0"}));
  EXPECT_EQ(more.discoverPort, 3703);
  EXPECT_TRUE(more.timeoutGiven);
  EXPECT_EQ(more.timeoutSeconds, 2);
}

TEST(ViewerOptionsTest, RedactUrlDropsCredentials) {
  EXPECT_EQ(RedactUrl("http://admin:secret@10.0.0.1:8080/video.cgi"), "http://10.0.0.1:8080/video.cgi");
  EXPECT_EQ(RedactUrl("admin:secret@10.0.0.1/video.cgi"), "10.0.0.1/video.cgi");
  EXPECT_EQ(RedactUrl("http://admin:se/cr@et@10.0.0.1/video.cgi"), "http://10.0.0.1/video.cgi");
  EXPECT_EQ(RedactUrl("http://10.0.0.1/a@b"), "http://b");  // over-cautious, never leaky
  EXPECT_EQ(RedactUrl("rtsp://cam/stream"), "rtsp://cam/stream");
}
