// The viewer program with ONVIF: --discover lists the ONVIF test device
// (probes on the loopback interface only), and an onvif:// URL is played
// through the control module like any RTSP URL.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/http/onvif_test_device.h"
#include "tests/rtsp/rtsp_test_server.h"

namespace {
// Runs the viewer to its end and returns its status and standard output.
int RunViewer(const std::string& args, std::string& out) {
  const std::string command = std::string("env -u DISPLAY ") + TAVREL_VIEWER_PROGRAM + " " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(ViewerOnvif, DiscoverListsTheCamerasThatAnswer) {
  onviftest::COnvifTestDevice device;
  ASSERT_TRUE(device.Start({"--name", "Gate", "--hardware", "TV-ONVIF-1", "--answer-twice"}));
  std::string out;
  const std::string probe = "--discover --discover-interface 127.0.0.1 --discover-port " +
                            std::to_string(device.DiscoveryPort()) + " --timeout 1";
  ASSERT_EQ(RunViewer(probe, out), 0) << out;
  EXPECT_EQ(out, "Gate\tTV-ONVIF-1\t127.0.0.1\t" + device.DeviceServiceUrl() + "\n");
  EXPECT_GE(device.WaitForCount("PROBE", 1, std::chrono::seconds(2)), 1);

  // An interface this machine does not have: nothing is sent, and it says so.
  out.clear();
  EXPECT_EQ(RunViewer("--discover --discover-interface no-such-interface0 --timeout 1 2>&1", out), 2) << out;
  EXPECT_NE(out.find("no interface"), std::string::npos) << out;
}

TEST(ViewerOnvif, SnapshotOfAnOnvifUrl) {
  const auto dir = std::filesystem::temp_directory_path() / ("tavrel-onvif-view-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("TAVREL_KEYSTORE", (dir / "keystore").c_str(), 1);
  rtsptest::CRtspTestServer server;
  ASSERT_TRUE(server.Start());
  onviftest::COnvifTestDevice device;
  ASSERT_TRUE(device.Start({"--main", server.Url("/auth"), "--sub", server.Url("/jpeg_l16")}));
  std::string out;
  const std::string url = device.Url("viewer:s3cret%3A%40%2Fx@", "/MainStream");
  const int status = RunViewer("--verbose --setting ShowStatistics=1 --snapshot " + (dir / "snap.bmp").string() +
                                   " --frames 5 --timeout 20 --size 320x240 --mute " + url,
                               out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("looking up the camera's stream"), std::string::npos) << out;
  EXPECT_NE(out.find("Decoder 'h264'"), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_FALSE(server.WaitForLine("AUTH /auth ok", std::chrono::seconds(1)).empty());
  unsetenv("TAVREL_KEYSTORE");
  std::filesystem::remove_all(dir);
}
