// The viewer's recording: --record FILE from the start, a recording cut by
// SIGKILL, and the "r" key with "REC" in the window title.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/record/recording_probe.h"
#include "tests/rtsp/rtsp_test_server.h"
#include "xvfb_display.h"

// After every other header: X11's macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
using namespace std::chrono_literals;

// A program run in a folder of its own, its output thrown away.
class CProgram {
 public:
  bool Start(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return true;
  }
  void Kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~CProgram() { Kill(); }

 private:
  pid_t pid_ = -1;
};

class ViewerRecording : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrel-vrec-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("TAVREL_KEYSTORE", (dir_ / "keystore").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVREL_KEYSTORE");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// Killed without warning a few seconds in, the file still opens, starts with
// a key frame and plays to within 2 s of the kill.
TEST_F(ViewerRecording, AKilledViewerLeavesAFileThatPlaysToWithinTwoSeconds) {
  rtsptest::CRtspTestServer server(TAVREL_RTSP_SERVER);
  ASSERT_TRUE(server.Start());
  for (const char* name : {"killed.mkv", "killed.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir_ / name).string();
    CProgram viewer;
    ASSERT_TRUE(viewer.Start({TAVREL_VIEWER_PROGRAM, "--mute", "--snapshot", (dir_ / "s.png").string(), "--frames",
                              "100000", "--timeout", "120", "--record", path, server.Url("/h264_pcmu")},
                             dir_));
    // From the header on, the file holds what was recorded.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(std::filesystem::file_size(path), 0u);
    const auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(4s);
    viewer.Kill();
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

    const auto r = recordtest::ReadRecording(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.video.codec, "h264");
    EXPECT_EQ(r.audio.codec, "pcm_mulaw");
    ASSERT_FALSE(r.video.packets.empty());
    EXPECT_TRUE(r.video.packets.front().key);
    EXPECT_GE(r.DurationS(), recorded - 2.0);
    EXPECT_LE(r.DurationS(), recorded + 0.5);
  }
}

// "r" in the window starts recording-YYYYmmdd-HHMMSS.mkv in the current
// folder and the title says REC; "r" again ends it and the title.
TEST_F(ViewerRecording, TheRKeyRecordsAndTheTitleSaysSo) {
  rtsptest::CRtspTestServer server(TAVREL_RTSP_SERVER);
  ASSERT_TRUE(server.Start());
  viewtest::CXvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.Start());
  CProgram viewer;
  ASSERT_TRUE(viewer.Start({TAVREL_VIEWER_PROGRAM, "--mute", server.Url("/mpeg4_pcma")}, dir_));
  Display* x = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_NE(x, nullptr);
  Window window = 0;
  auto title = [&]() -> std::string {
    Window root = DefaultRootWindow(x), parent, *children = nullptr;
    unsigned count = 0;
    std::string found;
    if (XQueryTree(x, root, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && found.empty(); ++i) {
        char* name = nullptr;
        if (XFetchName(x, children[i], &name) && name) {
          if (std::string(name).find("Tavrel viewer") != std::string::npos) {
            found = name;
            window = children[i];
          }
          XFree(name);
        }
      }
    }
    if (children) XFree(children);
    return found;
  };
  auto waitForTitle = [&](bool rec) {
    for (int i = 0; i < 400; ++i) {
      const std::string t = title();
      if (!t.empty() && t.starts_with("REC ") == rec) return t;
      std::this_thread::sleep_for(25ms);
    }
    return title();
  };
  ASSERT_FALSE(waitForTitle(false).empty()) << "the viewer opened no window";
  std::this_thread::sleep_for(1500ms);  // pictures and a key frame have come
  const KeyCode r = XKeysymToKeycode(x, XK_r);
  auto pressR = [&] {
    XSetInputFocus(x, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(x, r, True, CurrentTime);
    XTestFakeKeyEvent(x, r, False, CurrentTime);
    XSync(x, False);
  };
  pressR();
  EXPECT_TRUE(waitForTitle(true).starts_with("REC ")) << title();
  std::this_thread::sleep_for(2s);
  pressR();
  EXPECT_FALSE(waitForTitle(false).starts_with("REC ")) << title();
  XCloseDisplay(x);
  viewer.Kill(SIGTERM);

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().filename().string().starts_with("recording-")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.size(), std::string("recording-YYYYmmdd-HHMMSS.mkv").size()) << name;
  const auto rec = recordtest::ReadRecording(files[0].string());
  ASSERT_TRUE(rec.opened);
  EXPECT_EQ(rec.video.codec, "mpeg4");
  EXPECT_EQ(rec.audio.codec, "pcm_alaw");
  EXPECT_GT(rec.DurationS(), 1.0);
}

}  // namespace
