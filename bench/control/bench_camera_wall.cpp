// A camera wall: N controls in this process, each in its own 640x360 window
// under a private Xvfb, each on its own 1280x720 stream at 25 fps from a test
// camera, beside N ffplay processes showing the same streams in windows of
// the same size under the same Xvfb, measured in the same run: ours first,
// then ffplay, on the same running cameras. Prints CPU seconds per stream per
// second, and pictures decoded and painted per second per control.
//   bench_camera_wall [N [seconds]]   (default: N = 1, 4 and 9; 20 s each)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/module/video_control.h"
#include "platform/com/bstr.h"
#include "tests/view/xvfb_display.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWindowWidth = 640, kWindowHeight = 360;
constexpr int kColumns = 3;  // 3 x 3 windows fill the 1920x1080 screen without overlapping
constexpr const char* kScreen = "1920x1080x24";
// The cameras repeat two seconds of pictures, each encoded once, so that
// their own load stays small beside what is measured.
constexpr int kCameraLoopTicks = 50;
// Every control has shown this many pictures before the measurement starts.
constexpr int kWarmUpPictures = 25;

// A child process with its standard output and error in a file.
class CChild {
 public:
  CChild() = default;
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;
  ~CChild() { Stop(); }

  bool Spawn(const std::vector<std::string>& args, const std::string& outputFile) {
    output_ = outputFile;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool ok = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ok) pid_ = -1;
    return ok;
  }
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string Output() const {
    std::ifstream in(output_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // User + system CPU seconds of every thread of the process so far.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // State is field 3; user and system time are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string output_;
};

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One kind of stream on the wall: how one stream's camera starts, and the
// URL both sides open.
struct CStreamKind {
  const char* label;
  std::function<std::string(CChild& camera, const std::string& dir, int index)> startCamera;  // URL, empty on failure
  int maxStreams;  // larger counts are left out for this kind
};

std::string StartMjpegCamera(CChild& camera, const std::string& dir, int index) {
  const std::string log = dir + "/camera" + std::to_string(index) + ".txt";
  if (!camera.Spawn({TAVREL_CAMERA_PROGRAM, "--port", "0", "--size", "1280x720", "--fps", "25", "--mix", "jpeg",
                     "--loop", std::to_string(kCameraLoopTicks)},
                    log))
    return "";
  for (int i = 0; i < 250; ++i) {
    unsigned port = 0;
    if (std::sscanf(camera.Output().c_str(), "listening on 127.0.0.1:%u", &port) == 1)
      return "http://127.0.0.1:" + std::to_string(port) + "/video.mjpg";
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

// One RTSP test server per stream, each encoding its own H.264 live.
std::string StartRtspCamera(CChild& camera, const std::string& dir, int index) {
  const std::string log = dir + "/rtsp" + std::to_string(index) + ".txt";
  if (!camera.Spawn({"/usr/bin/python3", TAVREL_RTSP_SERVER, "--port", "0", "--size", "1280x720", "--fps", "25"}, log))
    return "";
  for (int i = 0; i < 500; ++i) {
    unsigned port = 0;
    const std::string out = camera.Output();
    const size_t ready = out.find("READY ");
    if (ready != std::string::npos && std::sscanf(out.c_str() + ready, "READY %u", &port) == 1)
      return "rtsp://127.0.0.1:" + std::to_string(port) + "/h264";
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

const CStreamKind kStreamKinds[] = {
    {"MJPEG over HTTP", StartMjpegCamera, 9},
    // The servers' live encoders share the machine with both sides: fewer streams.
    {"H.264 over RTSP", StartRtspCamera, 4},
};

struct CResult {
  bool ok = false;
  std::string note;
  double cpuPerStream = 0;  // CPU seconds per stream per second
  std::vector<double> decoded, painted;  // per second, one entry per control or player
};

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// ---- Ours: N controls in this process, one UI thread for every window.

CResult RunOurs(const std::vector<std::string>& urls, int seconds, const std::string& keyStore) {
  CResult r;
  Display* x = XOpenDisplay(nullptr);
  std::vector<VideoControl*> controls;
  auto cleanUp = [&] {
    for (auto* c : controls) {
      c->put_URL(nullptr);
      c->DestroyControlWindow();
      c->Release();
    }
    if (x) XCloseDisplay(x);
  };
  for (size_t i = 0; i < urls.size(); ++i) {
    auto* c = new VideoControl(CKeyStore(keyStore));
    c->AddRef();
    controls.push_back(c);
    const CBstr title(Utf16FromUtf8("ours " + std::to_string(i)));
    if (FAILED(c->CreateControlWindow(0, kWindowWidth, kWindowHeight, title.Get()))) {
      r.note = "cannot create a window";
      cleanUp();
      return r;
    }
    LONG window = 0;
    c->get_HWND(&window);
    const int column = static_cast<int>(i) % kColumns, row = static_cast<int>(i) / kColumns;
    if (x) XMoveWindow(x, static_cast<Window>(window), column * kWindowWidth, row * kWindowHeight);
    const CBstr url(Utf16FromUtf8(urls[i]));
    c->put_URL(url.Get());
  }
  if (x) XSync(x, False);
  BOOL open = TRUE;
  auto pumpUntil = [&](Clock::time_point end, const std::function<bool()>& done) {
    while (Clock::now() < end && !(done && done())) controls[0]->PumpMessages(20, &open);
  };
  const auto warmedUp = [&] {
    for (auto* c : controls)
      if (c->PicturesPainted() < kWarmUpPictures) return false;
    return true;
  };
  pumpUntil(Clock::now() + 20s, warmedUp);
  if (!warmedUp()) r.note = "not every control showed pictures; ";
  pumpUntil(Clock::now() + 1s, nullptr);

  auto decodedOf = [](VideoControl* c) { return c->ReadOverlay().stats.decodeDelay.Count(); };
  std::vector<int32_t> decoded0, painted0;
  for (auto* c : controls) {
    decoded0.push_back(decodedOf(c));
    painted0.push_back(c->PicturesPainted());
  }
  const double cpu0 = OwnCpuSeconds();
  const auto t0 = Clock::now();
  pumpUntil(t0 + std::chrono::seconds(seconds), nullptr);
  const double elapsed = Seconds(Clock::now() - t0);
  const double cpu = OwnCpuSeconds() - cpu0;
  for (size_t i = 0; i < controls.size(); ++i) {
    r.decoded.push_back((decodedOf(controls[i]) - decoded0[i]) / elapsed);
    r.painted.push_back((controls[i]->PicturesPainted() - painted0[i]) / elapsed);
  }
  r.cpuPerStream = cpu / elapsed / static_cast<double>(urls.size());
  r.ok = true;
  cleanUp();
  return r;
}

// ---- The peer: one ffplay process per stream.

// The last value after `key` in ffplay's log (showinfo's frame numbers, the
// status line's dropped frames), -1 when there is none yet.
long LastValue(const std::string& log, const std::string& key) {
  const auto at = log.rfind(key);
  if (at == std::string::npos) return -1;
  return std::strtol(log.c_str() + at + key.size(), nullptr, 10);
}

std::string FfplayRenderer(const std::string& log) {
  const std::string key = "Initialized ";
  const auto at = log.find(key);
  if (at == std::string::npos) return "unknown";
  const auto end = log.find(' ', at + key.size());
  return log.substr(at + key.size(), end - at - key.size());
}

CResult RunFfplay(const std::vector<std::string>& urls, int seconds, const std::string& dir, std::string* renderer) {
  CResult r;
  std::vector<std::unique_ptr<CChild>> players;
  for (size_t i = 0; i < urls.size(); ++i) {
    const int column = static_cast<int>(i) % kColumns, row = static_cast<int>(i) / kColumns;
    auto p = std::make_unique<CChild>();
    // showinfo without checksums numbers each decoded picture ("n:") at
    // almost no cost; the status line counts the dropped ones ("fd=").
    if (!p->Spawn({"ffplay", "-hide_banner", "-loglevel", "verbose", "-an", "-sn", "-x",
                   std::to_string(kWindowWidth), "-y", std::to_string(kWindowHeight), "-left",
                   std::to_string(column * kWindowWidth), "-top", std::to_string(row * kWindowHeight),
                   "-window_title", "ffplay " + std::to_string(i), "-vf", "showinfo=checksum=0", urls[i]},
                  dir + "/ffplay" + std::to_string(i) + ".txt")) {
      r.note = "ffplay did not start";
      return r;
    }
    players.push_back(std::move(p));
  }
  const auto end = Clock::now() + 30s;
  bool warm = false;
  while (!warm && Clock::now() < end) {
    warm = true;
    for (auto& p : players) warm = warm && LastValue(p->Output(), " n:") >= kWarmUpPictures;
    std::this_thread::sleep_for(100ms);
  }
  if (!warm) r.note = "not every ffplay showed pictures; ";
  std::this_thread::sleep_for(1s);

  std::vector<long> decoded0, dropped0;
  double cpu0 = 0;
  for (auto& p : players) {
    const std::string log = p->Output();
    decoded0.push_back(LastValue(log, " n:"));
    dropped0.push_back(std::max(0L, LastValue(log, "fd=")));
    cpu0 += p->CpuSeconds();
  }
  const auto t0 = Clock::now();
  std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
  double cpu = -cpu0;
  for (auto& p : players) cpu += p->CpuSeconds();
  const double elapsed = Seconds(Clock::now() - t0);
  for (size_t i = 0; i < players.size(); ++i) {
    const std::string log = players[i]->Output();
    const double decoded = static_cast<double>(LastValue(log, " n:") - decoded0[i]);
    const double dropped = static_cast<double>(std::max(0L, LastValue(log, "fd=")) - dropped0[i]);
    r.decoded.push_back(decoded / elapsed);
    // Drops of pictures decoded before the window may come inside it.
    r.painted.push_back(std::max(0.0, decoded - dropped) / elapsed);
    if (!players[i]->Running()) r.note += "an ffplay ended early; ";
  }
  *renderer = FfplayRenderer(players[0]->Output());
  r.cpuPerStream = cpu / elapsed / static_cast<double>(urls.size());
  r.ok = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {1, 4, 9};
  if (argc > 1) counts = {std::clamp(std::atoi(argv[1]), 1, 9)};
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const bool haveFfplay = std::system("command -v ffplay > /dev/null 2>&1") == 0;

  viewtest::CXvfbDisplay xvfb;
  if (!xvfb.Start(kScreen)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("bench_camera_wall_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string keyStore = (dir / "keystore").string();

  std::printf("camera wall: N streams of 1280x720 at 25 fps from test cameras (each repeating %d pictures), each in a\n"
              "%dx%d window under a private Xvfb (%s); %d s per side after every window has shown %d pictures:\n"
              "N controls in this process, then N ffplay processes on the same cameras.\n"
              "cpu: CPU seconds per stream per second (all threads of the process(es)); ratio = ours / ffplay.\n"
              "ms/pic: CPU milliseconds per decoded picture, which stays comparable when a side falls behind.\n"
              "decoded, painted: pictures per second per control, the lowest control and the mean.\n",
              kCameraLoopTicks, kWindowWidth, kWindowHeight, kScreen, seconds, kWarmUpPictures);
  std::printf("%-16s %3s %9s %9s %6s %7s %7s   %15s %15s   %15s %15s\n", "stream", "N", "ours cpu", "ffplay",
              "ratio", "ms/pic", "ffplay", "ours decoded", "ours painted", "ffplay decoded", "ffplay shown");
  std::string renderer = "none";
  for (const CStreamKind& kind : kStreamKinds) {
    for (const int n : counts) {
      if (n > kind.maxStreams) {
        std::printf("%-16s %3d left out (at most %d of these streams on this machine)\n", kind.label, n, kind.maxStreams);
        continue;
      }
      std::vector<std::unique_ptr<CChild>> cameras;
      std::vector<std::string> urls;
      for (int i = 0; i < n; ++i) {
        cameras.push_back(std::make_unique<CChild>());
        urls.push_back(kind.startCamera(*cameras.back(), dir.string(), i));
        if (urls.back().empty()) {
          std::fprintf(stderr, "camera %d did not start\n", i);
          return 1;
        }
      }
      const CResult ours = RunOurs(urls, seconds, keyStore);
      CResult theirs;
      if (haveFfplay) theirs = RunFfplay(urls, seconds, dir.string(), &renderer);
      else theirs.note = "ffplay not installed";
      auto both = [](const CResult& r, const std::vector<double>& v) {
        char text[32];
        if (r.ok) std::snprintf(text, sizeof text, "%6.1f %6.1f", Min(v), Mean(v));
        else std::snprintf(text, sizeof text, "%13s", "-");
        return std::string(text);
      };
      const auto perPicture = [](const CResult& r) {
        const double decoded = Mean(r.decoded);
        return r.ok && decoded > 0 ? r.cpuPerStream * 1e3 / decoded : 0.0;
      };
      std::printf("%-16s %3d %9.3f %9.3f %6.2f %7.2f %7.2f   %15s %15s   %15s %15s\n", kind.label, n,
                  ours.cpuPerStream, theirs.cpuPerStream, theirs.ok ? ours.cpuPerStream / theirs.cpuPerStream : 0.0,
                  perPicture(ours), perPicture(theirs), both(ours, ours.decoded).c_str(),
                  both(ours, ours.painted).c_str(), both(theirs, theirs.decoded).c_str(),
                  both(theirs, theirs.painted).c_str());
      if (!ours.note.empty() || !theirs.note.empty())
        std::printf("    note: %s%s\n", ours.note.c_str(), theirs.note.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("ffplay's SDL renderer: %s\n", renderer.c_str());
  std::filesystem::remove_all(dir);
  return 0;
}
