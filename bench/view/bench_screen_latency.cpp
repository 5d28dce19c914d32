// Latency from the network to the screen: the time from the first RTP packet
// of a frame leaving the camera to that frame's pixels on the screen, for our
// viewer beside other players, on the same camera in the same run, under a
// private Xvfb. The flip camera (app/rtsp_server/tavrel_flip_camera.py) turns
// its whole picture black or white at random moments and logs, on
// CLOCK_MONOTONIC, when the first packet of each flipped frame is sent; a
// watcher thread reads one screen pixel (XGetImage, 1x1) about every
// millisecond on the same clock and notes when it turns black or white.
//
// Players, one at a time in a 1280x720 window at the screen's top left:
//   ours     tavrel-view
//   ffplay   ffplay -fflags nobuffer -flags low_delay -framedrop
//   mpv      mpv --profile=low-latency --untimed
//   gst      gst-launch-1.0 rtspsrc latency=0 ! rtph264depay ! avdec_h264 !
//            videoconvert ! ximagesink sync=false  (decode and draw, nothing more)
// then "wall": tavrel-view --grid with 16 cameras in 1280x720, one tile on the
// flip camera, 15 on the RTSP test server's shared 1280x720 H.264 stream (one
// live encoder for all 15), the pixel at that tile's centre.
//
//   bench_screen_latency [--flips N] [--rounds R] [--players ours,ffplay,mpv,gst,wall]
// N flips per player (30), measured in R rounds (2) of every player in turn.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/view/flip_matcher.h"
#include "platform/window/grid_layout.h"
#include "platform/window/grid_window.h"
#include "tests/rtsp/rtsp_test_server.h"
#include "tests/view/xvfb_display.h"
// Last: Xlib's macros clash with names in the headers above.
#include "bench/view/pixel_watcher.h"

namespace {

using namespace std::chrono_literals;
using namespace benchview;
using benchtools::CChildProcess;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kWallCameras = 16;
constexpr size_t kWallFlipTile = 5;  // second row, second column: away from the window's edges

struct CResult {
  CFlipDelays delays;
  double cpuSeconds = 0, seconds = 0;  // the player's CPU time while measured, and that time
  std::string note;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = p * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// Runs one player until the camera has sent `flips` flips after the screen
// first changed twice, then pairs that client's flips with the screen.
CResult Measure(const std::vector<std::string>& command, rtsptest::CRtspTestServer& camera, int x, int y, int flips,
                const std::string& log) {
  CResult r;
  CPixelWatcher watcher(x, y);
  if (!watcher.Start()) {
    r.note = "no X display";
    return r;
  }
  CChildProcess player;
  if (!player.Spawn(command, log)) {
    r.note = command[0] + " did not start";
    return r;
  }
  // Warm: the picture has flipped twice on the screen.
  const auto warmEnd = std::chrono::steady_clock::now() + 30s;
  while (watcher.Changes().size() < 2 && std::chrono::steady_clock::now() < warmEnd && player.Running())
    std::this_thread::sleep_for(50ms);
  if (watcher.Changes().size() < 2) {
    r.note = player.Running() ? "no flips on the screen in 30 s" : command[0] + " ended";
    return r;
  }
  const int64_t begin = MonotonicUs();
  const double cpu0 = player.CpuSeconds();
  auto flipsSince = [&] {
    std::vector<CFlip> all = FlipsOf(camera.Lines()), since;
    for (const CFlip& f : all)
      if (f.us >= begin) since.push_back(f);
    return since;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(flips * 700 + 10000);
  while (static_cast<int>(flipsSince().size()) < flips && std::chrono::steady_clock::now() < end &&
         player.Running())
    std::this_thread::sleep_for(100ms);
  // The last flip's picture has time to arrive.
  std::this_thread::sleep_for(1s);
  r.cpuSeconds = player.CpuSeconds() - cpu0;
  r.seconds = static_cast<double>(MonotonicUs() - begin) / 1e6;
  const bool running = player.Running();
  player.Stop();
  watcher.Stop();

  // The player's client is the one with the most flips in the window (an
  // earlier player's session may still have been ending).
  std::vector<CFlip> all = flipsSince();
  std::map<int, int> perClient;
  for (const CFlip& f : all) ++perClient[f.client];
  int client = -1, most = 0;
  for (const auto& [c, n] : perClient)
    if (n > most) client = c, most = n;
  std::vector<CFlip> mine;
  for (const CFlip& f : all)
    if (f.client == client && static_cast<int>(mine.size()) < flips) mine.push_back(f);
  std::vector<CShownChange> changes;
  for (const CPixelChange& c : watcher.Changes())
    if (c.us >= begin) changes.push_back({c.us, c.white});
  r.delays = MatchFlips(mine, changes);
  if (!running) r.note = command[0] + " ended early";
  return r;
}

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

bool Have(const char* program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// A few words on how a player draws, from its log.
std::string RendererOf(const std::string& name, const std::string& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (name == "ffplay") {
      const auto at = line.find("Initialized ");
      if (at != std::string::npos) return line.substr(at + 12);
    }
    if (name == "mpv" && line.rfind("VO: ", 0) == 0) return line;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const int flips = std::max(5, std::atoi(Arg(argc, argv, "--flips", "30").c_str()));
  const int rounds = std::clamp(std::atoi(Arg(argc, argv, "--rounds", "2").c_str()), 1, flips);
  std::string players = Arg(argc, argv, "--players", "ours,ffplay,mpv,gst,wall");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::printf("bench_screen_latency [--flips N] [--rounds R] [--players ours,ffplay,mpv,gst,wall]\n");
      return 0;
    }
  }

  viewtest::CXvfbDisplay xvfb;
  const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
  if (!xvfb.Start(screen.c_str())) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("bench_screen_latency_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  rtsptest::CRtspTestServer camera(TAVREL_FLIP_CAMERA);
  if (!camera.Start({"--size", std::to_string(kWidth) + "x" + std::to_string(kHeight)})) {
    std::fprintf(stderr, "the flip camera did not start\n");
    return 1;
  }
  const std::string url = camera.Url("/flip");
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);

  std::printf("latency to the screen: from the first RTP packet of a flipped frame leaving the flip camera (1280x720\n"
              "H.264, 25 fps, a black/white flip every 500-700 ms) to its colour at one pixel of the screen (polled\n"
              "about every ms), under a private Xvfb (%s), %d flips per player in %d rounds, RTP over UDP, in ms;\n"
              "cpu: the player process's CPU seconds per second while measured (Xvfb's own work not counted).\n",
              screen.c_str(), (flips + rounds - 1) / rounds * rounds, rounds);
  std::printf("%-8s %6s %6s %8s %8s %8s %8s %12s %6s\n", "player", "flips", "missed", "p50", "p90", "min", "max",
              "p50 / gst", "cpu");

  struct CRow {
    std::string name;
    CResult result;
  };
  std::vector<CRow> rows;
  std::map<std::string, std::string> renderers;
  const auto wanted = [&](const std::string& name) { return ("," + players + ",").find("," + name + ",") != std::string::npos; };

  struct CPlayer {
    const char* name;
    const char* program;
    std::vector<std::string> command;
  };
  const std::vector<CPlayer> single = {
      {"ours", TAVREL_VIEWER, {TAVREL_VIEWER, "--mute", "--size", size, url}},
      {"ffplay", "ffplay",
       {"ffplay", "-hide_banner", "-loglevel", "verbose", "-fflags", "nobuffer", "-flags", "low_delay", "-framedrop",
        "-an", "-sn", "-x", std::to_string(kWidth), "-y", std::to_string(kHeight), "-left", "0", "-top", "0", url}},
      {"mpv", "mpv",
       {"mpv", "--no-config", "--profile=low-latency", "--untimed", "--no-audio", "--geometry=" + size + "+0+0", url}},
      {"gst", "gst-launch-1.0",
       {"gst-launch-1.0", "rtspsrc", "location=" + url, "latency=0", "!", "rtph264depay", "!", "avdec_h264", "!",
        "videoconvert", "!", "ximagesink", "sync=false"}},
  };
  // Rounds of every player in turn, so that a change in the machine's load
  // falls on all of them alike.
  const int perRound = (flips + rounds - 1) / rounds;
  auto add = [&](const std::string& name, const CResult& r) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const CRow& x) { return x.name == name; });
    if (row == rows.end()) row = rows.insert(rows.end(), CRow{name, {}});
    row->result.delays.ms.insert(row->result.delays.ms.end(), r.delays.ms.begin(), r.delays.ms.end());
    row->result.delays.missed += r.delays.missed;
    row->result.cpuSeconds += r.cpuSeconds;
    row->result.seconds += r.seconds;
    if (!r.note.empty()) row->result.note = r.note;
  };
  for (int round = 0; round < rounds; ++round) {
    for (const CPlayer& p : single) {
      if (!wanted(p.name)) continue;
      CResult r;
      if (!Have(p.program)) {
        r.note = std::string(p.program) + " is not installed (scripts/install-bench-deps)";
      } else {
        const std::string log = (dir / (std::string(p.name) + ".txt")).string();
        r = Measure(p.command, camera, kWidth / 2, kHeight / 2, perRound, log);
        renderers[p.name] = RendererOf(p.name, log);
      }
      add(p.name, r);
    }
    // The wall: our grid of 16 with the flip camera in one tile.
    if (wanted("wall")) {
      CResult r;
      rtsptest::CRtspTestServer others(TAVREL_RTSP_SERVER);
      if (!others.Start({"--size", size})) {
        r.note = "the RTSP test server did not start";
      } else {
        std::vector<std::string> command = {TAVREL_VIEWER, "--mute", "--grid", "--size", size};
        for (size_t i = 0; i < kWallCameras; ++i)
          command.push_back(i == kWallFlipTile ? url : others.Url("/shared_h264"));
        const CTileRect tile = LayOutGrid(kWallCameras, kWidth, kHeight, CGridWindow::kGap)[kWallFlipTile];
        r = Measure(command, camera, tile.x + tile.width / 2, tile.y + tile.height / 2, perRound,
                    (dir / "wall.txt").string());
      }
      add("wall", r);
    }
  }

  double gst = 0;
  for (const CRow& row : rows)
    if (row.name == "gst" && !row.result.delays.ms.empty()) gst = Percentile(row.result.delays.ms, 0.5);
  for (const CRow& row : rows) {
    const CResult& r = row.result;
    const CFlipDelays& d = r.delays;
    if (d.ms.empty()) {
      std::printf("%-8s %6s %6d   (%s)\n", row.name.c_str(), "-", d.missed, r.note.empty() ? "nothing measured" : r.note.c_str());
      continue;
    }
    const double p50 = Percentile(d.ms, 0.5);
    char ratio[16] = "-";
    if (gst > 0) std::snprintf(ratio, sizeof ratio, "%.2f", p50 / gst);
    std::printf("%-8s %6zu %6d %8.1f %8.1f %8.1f %8.1f %12s %6.2f%s%s\n", row.name.c_str(), d.ms.size(), d.missed,
                p50, Percentile(d.ms, 0.9), *std::min_element(d.ms.begin(), d.ms.end()),
                *std::max_element(d.ms.begin(), d.ms.end()), ratio, r.seconds > 0 ? r.cpuSeconds / r.seconds : 0.0,
                r.note.empty() ? "" : "  note: ", r.note.c_str());
  }
  if (wanted("wall")) std::printf("wall: one tile (about 320x180) of 16 cameras of 1280x720 in one 1280x720 window, the 15 others on one\n"
                "shared live-encoded 1280x720 H.264 stream of the RTSP test server\n");
  for (const auto& [name, renderer] : renderers)
    if (!renderer.empty()) std::printf("%s draws with: %s\n", name.c_str(), renderer.c_str());
  std::filesystem::remove_all(dir);
  return 0;
}
