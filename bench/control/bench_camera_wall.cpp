// The camera wall: N cameras tiled in one 1280x960 window under a private Xvfb
// (the viewer's --grid layout: N controls, each in a tile of the window, in one
// process with one UI thread), beside N ffplay and N mpv processes, each in a
// window of the tile's size at the tile's place, on the same running servers in
// the same run: ours first, then ffplay, then mpv. The servers cost next to
// nothing: H.264 files encoded once per run and looped by the RTSP file server,
// MJPEG from the test camera repeating pictures it made once.
//   bench_camera_wall [--kind h264|mjpeg] [--size WxH] [--n N] [--seconds S] [--players ours,ffplay,mpv]
// Each option narrows the default rows (both kinds at 640x480 and 1280x720 with
// 1, 4, 9 and 16 cameras, and 9 cameras of 1920x1080 H.264); all three of kind,
// size and N name one row even outside the defaults.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "control/module/video_control.h"
#include "platform/com/bstr.h"
#include "platform/window/grid_layout.h"
#include "platform/window/grid_window.h"
#include "tests/view/xvfb_display.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280, kScreenHeight = 960;
constexpr const char* kScreen = "1280x960x24";
// The test camera repeats two seconds of pictures, each encoded once.
constexpr int kCameraLoopTicks = 50;
// Every camera has shown this many pictures before the measurement starts.
constexpr int kWarmUpPictures = 25;
constexpr int kFileSeconds = 4;  // length of the looped H.264 files, a key frame every 2 s

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using benchtools::CpuSecondsOf;
using benchtools::RssMbOf;
using CChild = benchtools::CChildProcess;

// The last number after `key` in a log, -1 when there is none yet.
long LastValue(const std::string& log, const std::string& key) {
  const auto at = log.rfind(key);
  if (at == std::string::npos) return -1;
  return std::strtol(log.c_str() + at + key.size(), nullptr, 10);
}

// What one side (ours or a peer) did in the measured window.
struct CSide {
  bool ok = false;
  std::string note;
  double cpuPerStream = 0;  // CPU seconds per stream per second
  double rssMb = 0;         // ours: the process; a peer: the sum of its processes
  double serverCpuPerStream = 0;
  std::vector<double> decoded, shown;  // per second, one entry per camera
};

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double ServerCpu(const std::vector<pid_t>& servers) {
  double cpu = 0;
  for (pid_t p : servers) cpu += CpuSecondsOf(p);
  return cpu;
}

// ---- Ours, in a child process of its own (a clean RSS per row): the grid
// window with one control per tile. Prints one RESULT line.

int RunOursChild(const std::vector<std::string>& urls, int seconds, const std::vector<pid_t>& servers,
                 const std::string& keyStore) {
  CGridWindow grid;
  if (!grid.Create(static_cast<int>(urls.size()), kScreenWidth, kScreenHeight, "ours")) {
    std::printf("RESULT error=no-window\n");
    return 1;
  }
  std::vector<VideoControl*> controls;
  for (size_t i = 0; i < urls.size(); ++i) {
    auto* c = new VideoControl(CKeyStore(keyStore));
    c->AddRef();
    controls.push_back(c);
    int width = 0, height = 0;
    grid.TileSize(i, &width, &height);
    const CBstr title(Utf16FromUtf8("ours " + std::to_string(i)));
    if (FAILED(c->CreateControlWindow(grid.Tile(i), width, height, title.Get()))) {
      std::printf("RESULT error=no-control-window\n");
      return 1;
    }
    c->ShowControlWindow(TRUE);
    const CBstr url(Utf16FromUtf8(urls[i]));
    c->put_URL(url.Get());
  }
  // As the viewer's wall: the grid's events, then one wait that serves every control.
  auto pumpUntil = [&](Clock::time_point end, const std::function<bool()>& done) {
    while (Clock::now() < end && !(done && done())) {
      grid.PumpEvents();
      for (size_t i = 0; i < controls.size(); ++i) {
        BOOL open = TRUE;
        controls[i]->PumpMessages(i == 0 ? 10 : 0, &open);
      }
    }
  };
  const auto warmedUp = [&] {
    for (auto* c : controls)
      if (c->PicturesPainted() < kWarmUpPictures) return false;
    return true;
  };
  pumpUntil(Clock::now() + 30s, warmedUp);
  const bool warm = warmedUp();
  pumpUntil(Clock::now() + 1s, nullptr);

  auto decodedOf = [](VideoControl* c) { return c->ReadOverlay().stats.decodeDelay.Count(); };
  std::vector<int32_t> decoded0, painted0;
  for (auto* c : controls) {
    decoded0.push_back(decodedOf(c));
    painted0.push_back(c->PicturesPainted());
  }
  rusage u0{}, u1{};
  getrusage(RUSAGE_SELF, &u0);
  const double server0 = ServerCpu(servers);
  const auto t0 = Clock::now();
  pumpUntil(t0 + std::chrono::seconds(seconds), nullptr);
  getrusage(RUSAGE_SELF, &u1);
  const double server = ServerCpu(servers) - server0;
  const double elapsed = Seconds(Clock::now() - t0);
  const auto cpuOf = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  std::string decoded, shown;
  for (size_t i = 0; i < controls.size(); ++i) {
    decoded += (i ? "," : "") + std::to_string((decodedOf(controls[i]) - decoded0[i]) / elapsed);
    shown += (i ? "," : "") + std::to_string((controls[i]->PicturesPainted() - painted0[i]) / elapsed);
  }
  std::printf("RESULT warm=%d cpu=%f rss=%f server=%f decoded=%s shown=%s\n", warm ? 1 : 0,
              (cpuOf(u1) - cpuOf(u0)) / elapsed, RssMbOf("self"), server / elapsed, decoded.c_str(), shown.c_str());
  std::fflush(stdout);
  for (auto* c : controls) {
    c->put_URL(nullptr);
    c->DestroyControlWindow();
    c->Release();
  }
  grid.Destroy();
  return 0;
}

std::vector<double> ParseList(const std::string& text) {
  std::vector<double> values;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) values.push_back(std::atof(item.c_str()));
  return values;
}

std::string Field(const std::string& line, const std::string& key) {
  const auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const auto from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

std::string JoinPids(const std::vector<pid_t>& pids) {
  std::string text;
  for (pid_t p : pids) text += (text.empty() ? "" : ",") + std::to_string(p);
  return text;
}

CSide RunOurs(const std::vector<std::string>& urls, int seconds, const std::vector<pid_t>& servers,
              const std::string& dir) {
  CSide r;
  std::vector<std::string> args = {std::filesystem::read_symlink("/proc/self/exe").string(), "--ours-child",
                                   std::to_string(seconds), JoinPids(servers), dir + "/keystore"};
  args.insert(args.end(), urls.begin(), urls.end());
  CChild child;
  if (!child.Spawn(args, dir + "/ours.txt")) {
    r.note = "ours did not start";
    return r;
  }
  if (!child.Wait(std::chrono::seconds(seconds + 60))) r.note = "ours did not end; ";
  child.Stop();
  const std::string out = child.Output();
  const auto at = out.find("RESULT ");
  if (at == std::string::npos) {
    r.note += "no result";
    return r;
  }
  const std::string line = " " + out.substr(at + 7, out.find('\n', at) - at - 7);
  if (!Field(line, "error").empty()) {
    r.note += Field(line, "error");
    return r;
  }
  if (Field(line, "warm") != "1") r.note += "not every control showed pictures; ";
  r.cpuPerStream = std::atof(Field(line, "cpu").c_str()) / static_cast<double>(urls.size());
  r.rssMb = std::atof(Field(line, "rss").c_str());
  r.serverCpuPerStream = std::atof(Field(line, "server").c_str()) / static_cast<double>(urls.size());
  r.decoded = ParseList(Field(line, "decoded"));
  r.shown = ParseList(Field(line, "shown"));
  r.ok = true;
  return r;
}

// ---- The peers: one player process per stream, in a window of the tile's size.

// mpv's shown pictures: those its filter chain passed on less those the video
// output dropped, which mpv tells through its JSON IPC socket.
long MpvProperty(const std::string& socketPath, const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  long value = -1;
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "{\"command\":[\"get_property\",\"" + name + "\"]}\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      std::string answer;
      char buffer[512];
      // Events may come before the answer; the answer carries "error".
      while (answer.find("\"error\"") == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
      }
      const auto at = answer.find("\"data\":");
      if (at != std::string::npos && answer.find("\"success\"") != std::string::npos)
        value = std::strtol(answer.c_str() + at + 7, nullptr, 10);
    }
  }
  close(fd);
  return value;
}

struct CPeer {
  const char* name;
  // Arguments for stream i in the rectangle; its IPC socket when it has one.
  std::function<std::vector<std::string>(const std::string& url, const CTileRect& r, const std::string& socket)> args;
  bool usesIpc;
};

const CPeer kFfplay = {
    "ffplay",
    [](const std::string& url, const CTileRect& r, const std::string&) -> std::vector<std::string> {
      // showinfo without checksums numbers each decoded picture ("n:") at
      // almost no cost; the status line counts the dropped ones ("fd=").
      return {"ffplay", "-hide_banner", "-loglevel", "verbose", "-an", "-sn", "-x", std::to_string(r.width), "-y",
              std::to_string(r.height), "-left", std::to_string(r.x), "-top", std::to_string(r.y), "-noborder",
              "-vf", "showinfo=checksum=0", url};
    },
    false};

const CPeer kMpv = {
    "mpv",
    [](const std::string& url, const CTileRect& r, const std::string& socket) -> std::vector<std::string> {
      return {"mpv", "--profile=low-latency", "--no-config", "--no-audio", "--no-border", "--keepaspect-window=no",
              "--geometry=" + std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
                  "+" + std::to_string(r.y),
              "--vf=lavfi=[showinfo=checksum=0]", "--msg-level=all=warn,ffmpeg=v,cplayer=info",
              "--input-ipc-server=" + socket, url};
    },
    true};

CSide RunPeer(const CPeer& peer, const std::vector<std::string>& urls, const std::vector<CTileRect>& tiles,
              int seconds, const std::vector<pid_t>& servers, const std::string& dir) {
  CSide r;
  std::vector<std::unique_ptr<CChild>> players;
  std::vector<std::string> sockets;
  for (size_t i = 0; i < urls.size(); ++i) {
    auto p = std::make_unique<CChild>();
    sockets.push_back(dir + "/" + peer.name + std::to_string(i) + ".sock");
    if (!p->Spawn(peer.args(urls[i], tiles[i], sockets.back()),
                  dir + "/" + peer.name + std::to_string(i) + ".txt")) {
      r.note = std::string(peer.name) + " did not start";
      return r;
    }
    players.push_back(std::move(p));
  }
  // Logs grow by a few lines per picture: only their ends are read.
  constexpr size_t kTail = 16384;
  auto decodedOf = [&](size_t i) { return LastValue(players[i]->Output(kTail), " n:"); };
  auto droppedOf = [&](size_t i) {
    return peer.usesIpc ? MpvProperty(sockets[i], "frame-drop-count") : LastValue(players[i]->Output(kTail), "fd=");
  };
  const auto end = Clock::now() + 40s;
  bool warm = false;
  while (!warm && Clock::now() < end) {
    warm = true;
    for (size_t i = 0; i < players.size() && warm; ++i) warm = decodedOf(i) >= kWarmUpPictures;
    std::this_thread::sleep_for(100ms);
  }
  if (!warm) r.note = std::string("not every ") + peer.name + " showed pictures; ";
  std::this_thread::sleep_for(1s);

  std::vector<long> decoded0, dropped0;
  double cpu0 = 0;
  for (size_t i = 0; i < players.size(); ++i) {
    decoded0.push_back(decodedOf(i));
    dropped0.push_back(std::max(0L, droppedOf(i)));
    cpu0 += players[i]->CpuSeconds();
  }
  const double server0 = ServerCpu(servers);
  const auto t0 = Clock::now();
  std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
  double cpu = -cpu0;
  for (auto& p : players) {
    cpu += p->CpuSeconds();
    r.rssMb += p->RssMb();
  }
  const double server = ServerCpu(servers) - server0;
  const double elapsed = Seconds(Clock::now() - t0);
  for (size_t i = 0; i < players.size(); ++i) {
    const double decoded = static_cast<double>(decodedOf(i) - decoded0[i]);
    const double dropped = static_cast<double>(std::max(0L, droppedOf(i)) - dropped0[i]);
    r.decoded.push_back(decoded / elapsed);
    // Drops of pictures decoded before the window may come inside it.
    r.shown.push_back(std::max(0.0, decoded - dropped) / elapsed);
    if (!players[i]->Running()) r.note += std::string("a ") + peer.name + " ended early; ";
  }
  r.cpuPerStream = cpu / elapsed / static_cast<double>(urls.size());
  r.serverCpuPerStream = server / elapsed / static_cast<double>(urls.size());
  r.ok = true;
  return r;
}

// ---- The servers.

struct CRow {
  std::string kind;  // "h264" or "mjpeg"
  int width, height, n;
};

bool RunToEnd(const std::vector<std::string>& args, const std::string& log) {
  CChild c;
  return c.Spawn(args, log) && c.Wait(120s);
}

// The looped file of one size, made once per run: FFmpeg's moving test
// picture, no B-frames, a key frame every 2 s, at a camera's bit rate.
std::string H264File(const std::string& dir, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string path = dir + "/cam" + size + ".h264";
  if (std::filesystem::exists(path)) return path;
  const int kbps = width * height >= 1920 * 1080 ? 6000 : width * height >= 1280 * 720 ? 3000 : 1500;
  if (!RunToEnd({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25",
                 "-t", std::to_string(kFileSeconds), "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "50",
                 "-b:v", std::to_string(kbps) + "k", "-maxrate", std::to_string(kbps) + "k", "-bufsize",
                 std::to_string(kbps) + "k", "-pix_fmt", "yuv420p", path},
                dir + "/ffmpeg" + size + ".txt"))
    return "";
  return path;
}

// Starts the server of one row; its URL (every camera opens the same one, each
// with its own connection and stream), empty on failure.
std::string StartServer(const CRow& row, CChild& server, const std::string& dir) {
  const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
  if (row.kind == "mjpeg") {
    if (!server.Spawn({TAVREL_CAMERA_PROGRAM, "--port", "0", "--size", size, "--fps", "25", "--mix", "jpeg", "--loop",
                       std::to_string(kCameraLoopTicks)},
                      dir + "/camera.txt"))
      return "";
    for (int i = 0; i < 250; ++i) {
      unsigned port = 0;
      if (std::sscanf(server.Output().c_str(), "listening on 127.0.0.1:%u", &port) == 1)
        return "http://127.0.0.1:" + std::to_string(port) + "/video.mjpg";
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }
  const std::string file = H264File(dir, row.width, row.height);
  if (file.empty() || !server.Spawn({"/usr/bin/python3", TAVREL_RTSP_FILE_SERVER, "--port", "0", file},
                                    dir + "/rtsp_server.txt"))
    return "";
  for (int i = 0; i < 500; ++i) {
    const std::string out = server.Output();
    const size_t ready = out.find("READY ");
    unsigned port = 0;
    if (ready != std::string::npos && std::sscanf(out.c_str() + ready, "READY %u", &port) == 1)
      return "rtsp://127.0.0.1:" + std::to_string(port) + "/cam" + size;
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

std::vector<CRow> DefaultRows() {
  std::vector<CRow> rows;
  for (const char* kind : {"h264", "mjpeg"})
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 720}})
      for (int n : {1, 4, 9, 16}) rows.push_back({kind, w, h, n});
  rows.push_back({"h264", 1920, 1080, 9});
  return rows;
}

void Usage() {
  std::fprintf(stderr,
               "usage: bench_camera_wall [--kind h264|mjpeg] [--size WxH] [--n N] [--seconds S] "
               "[--players ours,ffplay,mpv]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--ours-child" && argc > 5) {
    std::vector<pid_t> servers;
    for (double p : ParseList(argv[3])) servers.push_back(static_cast<pid_t>(p));
    return RunOursChild(std::vector<std::string>(argv + 5, argv + argc), std::atoi(argv[2]), servers, argv[4]);
  }
  std::string kind, size, players = "ours,ffplay,mpv";
  int n = 0, seconds = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      Usage();
      return 2;
    }
    ++i;
    if (a == "--kind") kind = v;
    else if (a == "--size") size = v;
    else if (a == "--n") n = std::atoi(v);
    else if (a == "--seconds") seconds = std::max(1, std::atoi(v));
    else if (a == "--players") players = v;
    else {
      Usage();
      return 2;
    }
  }
  std::vector<CRow> rows;
  for (const CRow& r : DefaultRows()) {
    const std::string rowSize = std::to_string(r.width) + "x" + std::to_string(r.height);
    if ((kind.empty() || kind == r.kind) && (size.empty() || size == rowSize) && (n == 0 || n == r.n))
      rows.push_back(r);
  }
  int w = 0, h = 0;
  if (rows.empty() && (kind == "h264" || kind == "mjpeg") && std::sscanf(size.c_str(), "%dx%d", &w, &h) == 2 &&
      w >= 32 && h >= 32 && w % 2 == 0 && h % 2 == 0 && n >= 1 && n <= 64)
    rows.push_back({kind, w, h, n});
  if (rows.empty()) {
    std::fprintf(stderr, "no row matches\n");
    Usage();
    return 2;
  }
  const auto has = [&](const char* name) { return ("," + players + ",").find(std::string(",") + name + ",") != std::string::npos; };
  const auto installed = [](const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
  };
  const bool runFfplay = has("ffplay") && installed("ffplay");
  const bool runMpv = has("mpv") && installed("mpv");

  viewtest::CXvfbDisplay xvfb;
  if (!xvfb.Start(kScreen)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("bench_camera_wall_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  std::printf(
      "camera wall: N cameras at 25 fps tiled in a %dx%d window under a private Xvfb (the viewer's --grid layout;\n"
      "ours: N controls in one process; peers: one process per camera in a window of the tile's size at its place),\n"
      "same servers, same run, %d s per side after every camera has shown %d pictures. Servers: H.264 files (%d s,\n"
      "a key frame every 2 s) looped by the RTSP file server; MJPEG from the test camera repeating %d pictures.\n"
      "shown, decoded: pictures per camera per second, the lowest camera / the mean. cpu: CPU seconds per stream per\n"
      "second (all threads of all the side's processes); ratio: ours / peer. RSS: ours the process, a peer the sum of\n"
      "its processes, MB. server: the server's CPU seconds per stream per second while the side ran.\n",
      kScreenWidth, kScreenHeight, seconds, kWarmUpPictures, kFileSeconds, kCameraLoopTicks);
  std::printf("%-5s %-9s %3s %-7s %-7s %13s %13s %7s %6s %8s %7s\n", "kind", "size", "N", "tile", "side",
              "shown min/avg", "decoded", "cpu", "ratio", "RSS MB", "server");
  for (const CRow& row : rows) {
    CChild server;
    const std::string url = StartServer(row, server, dir.string());
    if (url.empty()) {
      std::fprintf(stderr, "the server of %s %dx%d did not start (see %s)\n", row.kind.c_str(), row.width, row.height,
                   dir.c_str());
      return 1;
    }
    const std::vector<std::string> urls(static_cast<size_t>(row.n), url);
    const std::vector<pid_t> servers = {server.Pid()};
    const auto tiles = LayOutGrid(row.n, kScreenWidth, kScreenHeight, CGridWindow::kGap);
    std::vector<std::pair<std::string, CSide>> sides;
    if (has("ours")) sides.emplace_back("ours", RunOurs(urls, seconds, servers, dir.string()));
    if (runFfplay) sides.emplace_back("ffplay", RunPeer(kFfplay, urls, tiles, seconds, servers, dir.string()));
    if (runMpv) sides.emplace_back("mpv", RunPeer(kMpv, urls, tiles, seconds, servers, dir.string()));
    const CSide* ours = sides.empty() || sides[0].first != "ours" ? nullptr : &sides[0].second;
    const std::string sizeText = std::to_string(row.width) + "x" + std::to_string(row.height);
    const std::string tileText = std::to_string(tiles[0].width) + "x" + std::to_string(tiles[0].height);
    for (const auto& [name, side] : sides) {
      if (!side.ok) {
        std::printf("%-5s %-9s %3d %-7s %-7s failed: %s\n", row.kind.c_str(), sizeText.c_str(), row.n,
                    tileText.c_str(), name.c_str(), side.note.c_str());
        continue;
      }
      char ratio[16] = "";
      if (ours && ours->ok && &side != ours && side.cpuPerStream > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", ours->cpuPerStream / side.cpuPerStream);
      std::printf("%-5s %-9s %3d %-7s %-7s %6.1f/%6.1f %6.1f/%6.1f %7.3f %6s %8.0f %7.4f%s%s\n", row.kind.c_str(),
                  sizeText.c_str(), row.n, tileText.c_str(), name.c_str(), Min(side.shown), Mean(side.shown),
                  Min(side.decoded), Mean(side.decoded), side.cpuPerStream, ratio, side.rssMb,
                  side.serverCpuPerStream, side.note.empty() ? "" : "  note: ", side.note.c_str());
    }
    std::fflush(stdout);
  }
  if (!runFfplay && has("ffplay")) std::printf("ffplay is not installed: left out\n");
  if (!runMpv && has("mpv")) std::printf("mpv is not installed (scripts/install-bench-deps): left out\n");
  std::filesystem::remove_all(dir);
  return 0;
}
