#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_picture.h"
#include "tone_analysis.h"
#include "xvfb_display.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace viewtest;
using namespace std::chrono_literals;

namespace {
// A child process with its standard output in a pipe.
class CChild {
 public:
  // withErrors: standard error goes into the same pipe.
  bool Start(const std::vector<std::string>& args, bool withErrors = false) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(fds[1], 1);
      if (withErrors) dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    return true;
  }
  std::string ReadLine() {
    char line[512];
    return out_ && std::fgets(line, sizeof line, out_) ? std::string(line) : std::string();
  }
  std::string ReadAll() {
    std::string all, line;
    while (!(line = ReadLine()).empty()) all += line;
    return all;
  }
  // The exit status, or nothing if the process is still running at the deadline.
  std::optional<int> WaitFor(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~CChild() {
    Kill();
    if (out_) std::fclose(out_);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

class ViewerEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrel-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    setenv("TAVREL_KEYSTORE", (dir_ / "keystore").c_str(), 1);
    ASSERT_TRUE(camera_.Start({TAVREL_CAMERA_PROGRAM, "--port", "0", "--size", "320x240", "--fps", "25"}));
    const std::string line = camera_.ReadLine();
    const auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    url_ = "http://127.0.0.1:" + std::to_string(std::stoi(line.substr(colon + 1))) + "/video.mjpg";
  }
  void TearDown() override {
    camera_.Kill();
    unsetenv("TAVREL_KEYSTORE");
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  CChild camera_;
  std::string url_;
};

// The viewer's top-level window on the X server, found by its title.
Window FindViewerWindow(Display* x) {
  Window root = DefaultRootWindow(x), parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name) {
      if (std::string(name).starts_with("Tavrel viewer")) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

void SendClose(Display* x, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, w, False, NoEventMask, &e);
  XFlush(x);
}

Picture Screenshot(const std::string& display, Window w) {
  return ReadPpmFrom("import -display " + display + " -window " + std::to_string(w) + " -depth 8 ppm:- 2>/dev/null");
}
}  // namespace

TEST_F(ViewerEndToEnd, WindowShowsTheMovingCameraPictureWithOverlayAndClosesCleanly) {
  CXvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.Start());
  CChild viewer;
  ASSERT_TRUE(viewer.Start({TAVREL_VIEWER_PROGRAM, "--setting", "ShowStatistics=1", "--size", "640x480", url_}));
  Display* x = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_NE(x, nullptr);
  Window w = 0;
  for (int i = 0; i < 200 && !w; ++i) {
    std::this_thread::sleep_for(25ms);
    w = FindViewerWindow(x);
  }
  ASSERT_NE(w, 0u) << "the viewer opened no window";

  // Wait for the overlay's video line, which appears with the first decoded picture.
  const Rgb videoLine{150, 100, 100}, commonLine{100, 100, 100};
  Picture first;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(50ms);
    first = Screenshot(xvfb.Name(), w);
    if (first.width == 640 && first.Count(videoLine, 0, 380, 640, 480) > 200) break;
  }
  ASSERT_EQ(first.width, 640);
  ASSERT_EQ(first.height, 480);
  EXPECT_GT(first.Count(videoLine, 0, 380, 640, 480), 200) << "no video statistics line";
  EXPECT_GT(first.Count(commonLine, 0, 380, 640, 480), 100) << "no common statistics line";

  // The test camera's bright bar moves one column per frame: the picture
  // changes between two shots (compared above the overlay).
  std::this_thread::sleep_for(400ms);
  const Picture second = Screenshot(xvfb.Name(), w);
  ASSERT_EQ(second.width, 640);
  int changed = 0;
  for (int y = 0; y < 380; y += 2)
    for (int xpx = 0; xpx < 640; xpx += 2)
      if (!(first.At(xpx, y) == second.At(xpx, y))) ++changed;
  EXPECT_GT(changed, 100) << "the picture did not move";
  // Not black and not the idle back colour: a camera picture fills the window.
  EXPECT_LT(second.Count(kBlack, 0, 0, 640, 380), 640 * 380 / 4);

  SendClose(x, w);
  const auto status = viewer.WaitFor(10s);
  ASSERT_TRUE(status.has_value()) << "the viewer did not end after its window was closed";
  EXPECT_EQ(*status, 0);
  XCloseDisplay(x);
}

TEST_F(ViewerEndToEnd, SnapshotWorksWithoutAnyDisplay) {
  unsetenv("DISPLAY");
  const std::string bmp = (dir_ / "snap.bmp").string();
  CChild viewer;
  ASSERT_TRUE(viewer.Start({TAVREL_VIEWER_PROGRAM, "--setting", "ShowStatistics=1", "--snapshot", bmp, "--frames", "5",
                            "--size", "320x240", url_}));
  const std::string out = viewer.ReadAll();
  const auto status = viewer.WaitFor(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << out;
  EXPECT_NE(out.find("Common: Protocol HTTP Skip 0"), std::string::npos) << out;
  EXPECT_NE(out.find("Decoder 'jpeg'"), std::string::npos) << out;
  EXPECT_NE(out.find("written to " + bmp), std::string::npos) << out;
  const Picture snap = ReadPpmFrom("convert " + bmp + " -depth 8 ppm:- 2>/dev/null");
  ASSERT_EQ(snap.width, 320);
  ASSERT_EQ(snap.height, 240);
  EXPECT_LT(snap.Count(kBlack, 0, 0, 320, 160), 320 * 160 / 4) << "no camera picture in the snapshot";
}

TEST_F(ViewerEndToEnd, VerboseAndSnapshotSayWhyACameraShowsNothing) {
  unsetenv("DISPLAY");
  CChild refusing;
  ASSERT_TRUE(refusing.Start({TAVREL_CAMERA_PROGRAM, "--port", "0", "--refuse", "401"}));
  const std::string line = refusing.ReadLine();
  const std::string port = line.substr(line.rfind(':') + 1, line.find_last_not_of("\r\n") - line.rfind(':'));
  const std::string refused = "http://viewer:Pa55word@127.0.0.1:" + port + "/video.mjpg";
  const std::string shown = "http://127.0.0.1:" + port + "/video.mjpg";
  CChild viewer;
  ASSERT_TRUE(viewer.Start({TAVREL_VIEWER_PROGRAM, "--verbose", "--snapshot", (dir_ / "none.png").string(), "--frames",
                            "2", "--timeout", "2", refused, url_},
                           true));
  const std::string out = viewer.ReadAll();
  const auto status = viewer.WaitFor(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << out;
  // The changes as the viewer sees them, for each camera, and the reason
  // with the shortfall.
  EXPECT_NE(out.find(shown + ": 401 Unauthorized, retrying in 1 s\n"), std::string::npos) << out;
  EXPECT_NE(out.find(shown + ": 401 Unauthorized, retrying in 2 s\n"), std::string::npos) << out;
  EXPECT_NE(out.find(url_ + ": playing\n"), std::string::npos) << out;
  EXPECT_NE(out.find("only 0 of 2 pictures arrived from " + shown + " (401 Unauthorized, retrying in"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("only 0 of 2 pictures arrived from " + url_), std::string::npos) << out;
  EXPECT_EQ(out.find("Pa55word"), std::string::npos) << out;
  EXPECT_EQ(out.find("viewer:"), std::string::npos) << out;
}

TEST_F(ViewerEndToEnd, WithoutDisplayAndWithoutSnapshotSaysWhy) {
  unsetenv("DISPLAY");
  CChild viewer;
  ASSERT_TRUE(viewer.Start({TAVREL_VIEWER_PROGRAM, url_}));
  const auto status = viewer.WaitFor(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2);
}

// Sound through the viewer, headless: SDL's "disk" driver writes what the
// control plays to a file; --mute opens no device but keeps the statistics.
TEST_F(ViewerEndToEnd, SnapshotModePlaysTheCameraToneUnlessMuted) {
  unsetenv("DISPLAY");
  const std::string sound = (dir_ / "sound.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
  for (const bool mute : {false, true}) {
    SCOPED_TRACE(mute ? "muted" : "playing");
    std::filesystem::remove(sound);
    std::vector<std::string> args = {TAVREL_VIEWER_PROGRAM, "--setting", "ShowStatistics=1", "--snapshot",
                                     (dir_ / "snap.png").string(), "--frames", "40", "--size", "160x120"};
    if (mute) args.push_back("--mute");
    args.push_back(url_);
    CChild viewer;
    ASSERT_TRUE(viewer.Start(args));
    const std::string out = viewer.ReadAll();
    const auto status = viewer.WaitFor(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << out;
    EXPECT_NE(out.find("Audio:  Fill"), std::string::npos) << out;
    EXPECT_NE(out.find("Decoder 'pcmu'"), std::string::npos) << out;
    if (mute) {
      EXPECT_FALSE(std::filesystem::exists(sound)) << "a muted viewer opened a sound device";
      continue;
    }
    const auto samples = audiotest::ReadSamples(sound);
    const size_t lead = audiotest::LeadingSilence(samples);
    EXPECT_GE(lead, 2000u);
    ASSERT_GT(samples.size(), lead + 4000) << "too little sound reached the device";
    EXPECT_NEAR(audiotest::DominantFrequency(samples, lead, 4000, 8000), 1000.0, 10.0);
  }
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
}
