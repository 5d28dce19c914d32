#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_certificates.h"
#include "test_picture.h"
#include "tone_analysis.h"
#include "xvfb_display.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace viewtest;
using namespace std::chrono_literals;

namespace {
// A child process with its standard output in a pipe.
class CChild {
 public:
  // withErrors: standard error goes into the same pipe. cwd: the child's
  // working folder (empty: ours).
  bool Start(const std::vector<std::string>& args, bool withErrors = false, const std::string& cwd = "") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(fds[1], 1);
      if (withErrors) dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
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

// What the screen shows where the window is, its children included.
Picture GrabScreen(Display* x, Window w) {
  XSync(x, False);
  XWindowAttributes attrs{};
  Window child = 0;
  int rx = 0, ry = 0;
  Picture pic;
  if (!XGetWindowAttributes(x, w, &attrs) ||
      !XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child))
    return pic;
  XImage* image = XGetImage(x, DefaultRootWindow(x), rx, ry, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!image) return pic;
  auto channel = [](unsigned long pixel, unsigned long mask) {
    return static_cast<uint8_t>((pixel & mask) >> __builtin_ctzl(mask));
  };
  pic.width = attrs.width;
  pic.height = attrs.height;
  pic.rgb.reserve(static_cast<size_t>(pic.width) * pic.height * 3);
  for (int y = 0; y < pic.height; ++y)
    for (int px = 0; px < pic.width; ++px) {
      const unsigned long p = XGetPixel(image, px, y);
      pic.rgb.push_back(channel(p, image->red_mask));
      pic.rgb.push_back(channel(p, image->green_mask));
      pic.rgb.push_back(channel(p, image->blue_mask));
    }
  XDestroyImage(image);
  return pic;
}

// The colour a tinted test camera's picture shows around a point: the
// mean of a block below the frame number, named by its strong channels.
std::string TintAround(const Picture& pic, int cx, int cy) {
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = cy - 20; y < cy + 30; ++y)
    for (int x = cx - 40; x < cx + 40; ++x) {
      if (x < 0 || y < 0 || x >= pic.width || y >= pic.height) continue;
      const Rgb p = pic.At(x, y);
      r += p.r;
      g += p.g;
      b += p.b;
      ++n;
    }
  if (n == 0) return "nothing";
  r /= n;
  g /= n;
  b /= n;
  constexpr int kMargin = 60;
  if (r > g + kMargin && b > g + kMargin) return "magenta";
  if (r > g + kMargin && r > b + kMargin) return "red";
  if (g > r + kMargin && g > b + kMargin) return "green";
  if (b > r + kMargin && b > g + kMargin) return "blue";
  return "grey " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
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

// An https camera with a self-signed certificate: refused until the host
// pins its fingerprint through the control's property, in the form a user
// copies it (colons, either letter case).
TEST_F(ViewerEndToEnd, HttpsCameraPlaysOnlyWithItsFingerprintPinned) {
  unsetenv("DISPLAY");
  const auto& certs = test_certificates::SharedCertificates();
  ASSERT_TRUE(certs.Ok()) << certs.Error();
  const test_certificates::CCertificate& self = certs.SelfSigned();
  CChild camera;
  ASSERT_TRUE(camera.Start({TAVREL_CAMERA_PROGRAM, "--port", "0", "--size", "320x240", "--tint", "red", "--tls-cert",
                            self.certFile, "--tls-key", self.keyFile}));
  const std::string line = camera.ReadLine();
  const std::string port = line.substr(line.rfind(':') + 1, line.find_last_not_of("\r\n") - line.rfind(':'));
  const std::string url = "https://127.0.0.1:" + port + "/video.mjpg";

  // A private CA that did not sign it: the system's store (seconds to load
  // under the sanitizers) would refuse it just the same.
  setenv("TAVREL_CA_FILE", certs.Ca().certFile.c_str(), 1);
  CChild refused;
  ASSERT_TRUE(refused.Start({TAVREL_VIEWER_PROGRAM, "--mute", "--verbose", "--snapshot", (dir_ / "none.png").string(),
                             "--frames", "2", "--timeout", "2", url},
                            true));
  unsetenv("TAVREL_CA_FILE");
  std::string out = refused.ReadAll();
  auto status = refused.WaitFor(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << out;
  const std::string why = "certificate not trusted (SHA-256 " + self.fingerprint + ")";
  EXPECT_NE(out.find(url + ": " + why + ", retrying in 1 s\n"), std::string::npos) << out;
  EXPECT_NE(out.find("only 0 of 2 pictures arrived from " + url + " (" + why), std::string::npos) << out;

  std::string pin = self.fingerprint;
  for (size_t i = 0; i < pin.size() / 2; ++i) pin[i] = static_cast<char>(std::tolower(pin[i]));
  const std::string png = (dir_ / "pinned.png").string();
  CChild pinned;
  ASSERT_TRUE(pinned.Start({TAVREL_VIEWER_PROGRAM, "--mute", "--set", "CertificateFingerprint=" + pin, "--snapshot",
                            png, "--frames", "3", "--size", "320x240", url}));
  out = pinned.ReadAll();
  status = pinned.WaitFor(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << out;
  const Picture snap = ReadPictureFile(png);
  ASSERT_EQ(snap.width, 320) << out;
  EXPECT_EQ(TintAround(snap, 160, 160), "red");
}

// --seconds without a display: the camera runs without a window for that
// long, its status printed, and the viewer ends by itself.
TEST_F(ViewerEndToEnd, SecondsEndsARunWithoutADisplay) {
  unsetenv("DISPLAY");
  CChild viewer;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(viewer.Start({TAVREL_VIEWER_PROGRAM, "--mute", "--verbose", "--seconds", "2", url_}));
  const auto status = viewer.WaitFor(15s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 0);
  EXPECT_GE(took, 2s);
  const std::string out = viewer.ReadAll();
  EXPECT_NE(out.find(": playing\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" pictures (playing)\n"), std::string::npos) << out;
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

// A camera wall: four cameras of four colours in one --grid window. Each tile
// shows its own camera moving, keys go to the tile under the pointer and zoom
// only it, the tiles follow a resize, and closing the window ends the viewer.
TEST_F(ViewerEndToEnd, GridShowsEachCameraInItsOwnTile) {
  CXvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.Start());
  const std::vector<std::string> tints = {"red", "green", "blue", "magenta"};
  std::vector<std::unique_ptr<CChild>> cameras;
  std::vector<std::string> args = {TAVREL_VIEWER_PROGRAM, "--grid", "--mute", "--set", "EnableResize=0",
                                   "--size",              "640x480"};
  for (const auto& tint : tints) {
    cameras.push_back(std::make_unique<CChild>());
    ASSERT_TRUE(cameras.back()->Start(
        {TAVREL_CAMERA_PROGRAM, "--port", "0", "--size", "160x120", "--fps", "25", "--mix", "jpeg", "--tint", tint}));
    const std::string line = cameras.back()->ReadLine();
    ASSERT_NE(line.rfind(':'), std::string::npos) << line;
    args.push_back("http://127.0.0.1:" + std::to_string(std::stoi(line.substr(line.rfind(':') + 1))) + "/video.mjpg");
  }
  CChild viewer;
  const std::filesystem::path here = dir_ / "grid";
  std::filesystem::create_directories(here);
  ASSERT_TRUE(viewer.Start(args, false, here.string()));
  Display* x = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_NE(x, nullptr);
  Window w = 0;
  for (int i = 0; i < 200 && !w; ++i) {
    std::this_thread::sleep_for(25ms);
    w = FindViewerWindow(x);
  }
  ASSERT_NE(w, 0u) << "the viewer opened no window";

  // Tiles of 319x239 (a 2-pixel gap between them); the unscaled 160x120
  // pictures sit in their middles.
  struct Centre {
    int x, y;
  };
  const Centre small[] = {{159, 119}, {480, 119}, {159, 360}, {480, 360}};
  auto tilesShow = [&](const Picture& pic, const Centre* centres) {
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(TintAround(pic, centres[i].x, centres[i].y));
    return seen;
  };
  Picture first;
  for (int i = 0; i < 100 && tilesShow(first, small) != tints; ++i) {
    std::this_thread::sleep_for(50ms);
    first = GrabScreen(x, w);
  }
  ASSERT_EQ(first.width, 640);
  ASSERT_EQ(tilesShow(first, small), tints);

  // Each camera's bar and frame number move in its own tile.
  std::this_thread::sleep_for(400ms);
  const Picture second = GrabScreen(x, w);
  ASSERT_EQ(second.width, 640);
  for (int i = 0; i < 4; ++i) {
    int changed = 0;
    for (int y = small[i].y - 60; y < small[i].y + 60; ++y)
      for (int px = small[i].x - 80; px < small[i].x + 80; ++px) changed += !(first.At(px, y) == second.At(px, y));
    EXPECT_GT(changed, 200) << tints[static_cast<size_t>(i)] << " tile did not move";
  }

  // The pointer over the green tile, three zoom keys: only that tile's
  // picture outgrows it and shows scroll bars.
  const Rgb barTrack{224, 224, 224};
  XTestFakeMotionEvent(x, -1, small[1].x, small[1].y, CurrentTime);
  XSync(x, False);
  std::this_thread::sleep_for(150ms);
  const KeyCode plus = XKeysymToKeycode(x, XK_KP_Add);
  for (int i = 0; i < 3; ++i) {
    XTestFakeKeyEvent(x, plus, True, CurrentTime);
    XTestFakeKeyEvent(x, plus, False, CurrentTime);
  }
  XSync(x, False);
  Picture zoomed = GrabScreen(x, w);
  for (int i = 0; i < 40 && zoomed.width == 640 && zoomed.Count(barTrack, 321, 0, 640, 239) < 300; ++i) {
    std::this_thread::sleep_for(50ms);
    zoomed = GrabScreen(x, w);
  }
  ASSERT_EQ(zoomed.width, 640);
  EXPECT_GT(zoomed.Count(barTrack, 321, 0, 640, 239), 300) << "the tile under the pointer did not zoom";
  EXPECT_EQ(zoomed.Count(barTrack, 0, 0, 319, 239), 0);
  EXPECT_EQ(zoomed.Count(barTrack, 0, 241, 640, 480), 0);

  // "s" there: that camera's picture, at its own size and without the zoom,
  // in a file of its own in the viewer's folder.
  const KeyCode s = XKeysymToKeycode(x, XK_s);
  XTestFakeKeyEvent(x, s, True, CurrentTime);
  XTestFakeKeyEvent(x, s, False, CurrentTime);
  XSync(x, False);
  std::vector<std::filesystem::path> shots;
  for (int i = 0; i < 100 && shots.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    for (const auto& e : std::filesystem::directory_iterator(here))
      if (e.path().filename().string().starts_with("snapshot-") && e.path().extension() == ".png")
        shots.push_back(e.path());
  }
  ASSERT_EQ(shots.size(), 1u) << "no snapshot-*.png after \"s\"";
  EXPECT_EQ(shots[0].filename().string().size(), std::string("snapshot-20261214-103000.png").size());
  const Picture shot = ReadPictureFile(shots[0].string());
  EXPECT_EQ(shot.width, 160);
  EXPECT_EQ(shot.height, 120);
  EXPECT_EQ(TintAround(shot, 80, 60), "green");

  // A larger window: tiles of 399x299 follow, and so does each control's
  // window inside its tile.
  XResizeWindow(x, w, 800, 600);
  XSync(x, False);
  const std::vector<std::array<int, 4>> expected = {
      {0, 0, 399, 299}, {401, 0, 399, 299}, {0, 301, 399, 299}, {401, 301, 399, 299}};
  std::vector<std::array<int, 4>> tiles;
  bool controlsFollow = false;
  for (int attempt = 0; attempt < 100 && (tiles != expected || !controlsFollow); ++attempt) {
    std::this_thread::sleep_for(30ms);
    tiles.clear();
    controlsFollow = true;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, w, &root, &parent, &children, &count)) break;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      XGetWindowAttributes(x, children[i], &a);
      tiles.push_back({a.x, a.y, a.width, a.height});
      Window* inner = nullptr;
      unsigned innerCount = 0;
      XQueryTree(x, children[i], &root, &parent, &inner, &innerCount);
      XWindowAttributes c{};
      controlsFollow = controlsFollow && innerCount == 1 && XGetWindowAttributes(x, inner[0], &c) &&
                       c.width == a.width && c.height == a.height;
      if (inner) XFree(inner);
    }
    if (children) XFree(children);
  }
  EXPECT_EQ(tiles, expected);
  EXPECT_TRUE(controlsFollow) << "a control's window did not take its tile's new size";
  const Centre large[] = {{199, 149}, {600, 149}, {199, 450}, {600, 450}};
  Picture resized;
  for (int i = 0; i < 40 && tilesShow(resized, large) != tints; ++i) {
    std::this_thread::sleep_for(50ms);
    resized = GrabScreen(x, w);
  }
  ASSERT_EQ(resized.width, 800);
  EXPECT_EQ(tilesShow(resized, large), tints);

  SendClose(x, w);
  const auto status = viewer.WaitFor(10s);
  ASSERT_TRUE(status.has_value()) << "the viewer did not end after its window was closed";
  EXPECT_EQ(*status, 0);
  XCloseDisplay(x);
}
