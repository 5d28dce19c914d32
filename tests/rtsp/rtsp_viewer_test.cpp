// The viewer program on each of the RTSP test server's streams, headless.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "rtsp_test_server.h"
#include "test_picture.h"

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

TEST(RtspViewer, HeadlessSnapshotOfEveryStream) {
  const auto dir = std::filesystem::temp_directory_path() / ("tavrel-rtsp-view-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("TAVREL_KEYSTORE", (dir / "keystore").c_str(), 1);
  rtsptest::CRtspTestServer server;
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* mount;
    const char* decoder;
  };
  for (const Case c : {Case{"/h264_pcmu", "Decoder 'h264'"}, Case{"/mpeg4_pcma", "Decoder 'mp4v-es'"},
                       Case{"/jpeg_l16", "Decoder 'jpeg'"}, Case{"/h265", "Decoder 'h265'"}}) {
    SCOPED_TRACE(c.mount);
    const std::string bmp = (dir / "snap.bmp").string();
    std::string out;
    const int status = RunViewer("--setting ShowStatistics=1 --snapshot " + bmp +
                                     " --frames 5 --timeout 15 --size 320x240 " + server.Url(c.mount),
                                 out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Common: Protocol UDP"), std::string::npos) << out;
    EXPECT_NE(out.find(c.decoder), std::string::npos) << out;
    const viewtest::Picture snap = viewtest::ReadPictureFile(bmp);
    ASSERT_EQ(snap.width, 320);
    // The test picture's yellow and cyan bars, above the overlay.
    EXPECT_GT(snap.CountNear({255, 255, 0}, 48, 46, 20, 91, 140), 1000) << "no yellow bar";
    EXPECT_GT(snap.CountNear({0, 255, 255}, 48, 92, 20, 137, 140), 1000) << "no cyan bar";
  }
  unsetenv("TAVREL_KEYSTORE");
  std::filesystem::remove_all(dir);
}
