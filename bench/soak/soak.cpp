// Soak: one process with four controls on four test cameras for a long time.
// Every camera is killed and started again on its port every 30-60 s at
// random; one of them refuses (503) for a stretch in the middle of the run.
// Prints RSS, open descriptors, threads and pictures per control every report
// interval, and at the end whether memory and descriptors stayed flat.
//
//   tavrel-soak [--seconds N] [--report N] [--seed N] [--camera PATH] [--module PATH]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer/control_host.h"
#include "platform/com/bstr.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kCameras = 4;
// The camera that refuses for a while, and when (as parts of the run).
constexpr int kRefusingCamera = 3;
constexpr double kRefuseFrom = 0.3, kRefuseTo = 0.5;
// How long a killed camera stays away before it is started again.
constexpr int kDownMinMs = 500, kDownMaxMs = 3000;
// Flat means: the last third of the run grew by no more than this over the
// first sample after warming up.
constexpr double kRssSlackPercent = 10.0;
constexpr long kRssSlackKb = 4096;
constexpr int kFdSlack = 2;

struct Options {
  int seconds = 600;
  int reportSeconds = 60;
  int killMinSeconds = 30;
  int killMaxSeconds = 60;
  unsigned seed = 1;
  std::string camera = TAVREL_CAMERA_PROGRAM;
  std::string module = TAVREL_MODULE_PATH;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return false;
    ++i;
    if (a == "--seconds") o.seconds = std::atoi(v);
    else if (a == "--report") o.reportSeconds = std::atoi(v);
    else if (a == "--kill-min") o.killMinSeconds = std::atoi(v);
    else if (a == "--kill-max") o.killMaxSeconds = std::atoi(v);
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::atoi(v));
    else if (a == "--camera") o.camera = v;
    else if (a == "--module") o.module = v;
    else return false;
  }
  return o.seconds > 0 && o.reportSeconds > 0 && o.killMinSeconds > 0 && o.killMaxSeconds >= o.killMinSeconds;
}

// One test camera process on a fixed port.
class CCameraProcess {
 public:
  CCameraProcess(std::string program, uint16_t port) : program_(std::move(program)), port_(port) {}
  ~CCameraProcess() { Kill(); }

  // Starts it and waits for its "listening" line; false when it did not start.
  bool Start(bool refusing) {
    std::vector<std::string> args{program_, "--port", std::to_string(port_), "--size", "320x240", "--fps", "10",
                                  "--mix", "jpeg,pcmu"};
    if (refusing) args.insert(args.end(), {"--refuse", "503"});
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    FILE* in = fdopen(out[0], "r");
    char line[128] = {};
    const bool ok = in && std::fgets(line, sizeof line, in) != nullptr;
    unsigned port = 0;
    if (ok) std::sscanf(line, "listening on 127.0.0.1:%u", &port);
    if (in) std::fclose(in);
    if (port == 0) {
      Kill();
      return false;
    }
    port_ = static_cast<uint16_t>(port);
    refusing_ = refusing;
    return true;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Running() const { return pid_ > 0; }
  bool Refusing() const { return refusing_; }
  uint16_t Port() const { return port_; }

 private:
  std::string program_;
  uint16_t port_;
  pid_t pid_ = -1;
  bool refusing_ = false;
};

struct CProcessFigures {
  long rssKb = 0;
  int threads = 0;
  int fds = 0;
};

CProcessFigures ReadFigures() {
  CProcessFigures f;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> f.rssKb;
    else if (key == "Threads:") status >> f.threads;
    std::getline(status, key);
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++f.fds;
    closedir(dir);
    --f.fds;  // the directory's own descriptor
  }
  return f;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A camera's life: when it is killed next, and when it comes back.
struct CCameraPlan {
  std::unique_ptr<CCameraProcess> process;
  Clock::time_point nextKill;
  Clock::time_point backAt;
  int kills = 0;
};
}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: tavrel-soak [--seconds N (600)] [--report N (60)] [--kill-min S (30)] [--kill-max S (60)]\n"
                 "                   [--seed N] [--camera PATH] [--module PATH]\n");
    return 2;
  }
  // No sound device needed, and the user's settings stay untouched.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::string store = "/tmp/tavrel-soak-" + std::to_string(getpid()) + ".keystore";
  setenv("TAVREL_KEYSTORE", store.c_str(), 1);
  signal(SIGPIPE, SIG_IGN);

  CControlModule module;
  std::string error;
  if (!module.Load(options.module, &error)) {
    std::fprintf(stderr, "tavrel-soak: %s\n", error.c_str());
    return 1;
  }
  const CProcessFigures before = ReadFigures();

  std::mt19937 rng(options.seed);
  const auto uniformMs = [&](int lo, int hi) { return std::chrono::milliseconds(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  const auto refuseFrom = start + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000 * kRefuseFrom));
  const auto refuseTo = start + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000 * kRefuseTo));

  std::vector<CCameraPlan> cameras(kCameras);
  std::vector<std::unique_ptr<CControlHost>> controls;
  for (int i = 0; i < kCameras; ++i) {
    cameras[i].process = std::make_unique<CCameraProcess>(options.camera, 0);
    if (!cameras[i].process->Start(false)) {
      std::fprintf(stderr, "tavrel-soak: cannot start %s\n", options.camera.c_str());
      return 1;
    }
    cameras[i].nextKill = start + uniformMs(options.killMinSeconds * 1000, options.killMaxSeconds * 1000);
    ITavrelVideoControl* control = nullptr;
    if (FAILED(module.CreateControl(&control))) {
      std::fprintf(stderr, "tavrel-soak: the module made no control\n");
      return 1;
    }
    controls.push_back(std::make_unique<CControlHost>(control));
    controls.back()->SetUrl("http://soak:test@127.0.0.1:" + std::to_string(cameras[i].process->Port()) + "/video");
  }

  std::printf("soak: %d controls on %d cameras for %d s, each camera killed every %d-%d s, camera %d refusing "
              "from %.0f s to %.0f s\n",
              kCameras, kCameras, options.seconds, options.killMinSeconds, options.killMaxSeconds, kRefusingCamera + 1,
              Seconds(refuseFrom - start), Seconds(refuseTo - start));
  std::printf("%7s %9s %5s %7s", "time", "RSS", "fds", "threads");
  for (int i = 0; i < kCameras; ++i) std::printf("  pics%d (+new)", i + 1);
  std::printf("  kills\n");
  std::fflush(stdout);

  std::vector<CProcessFigures> samples;
  std::vector<long> lastPictures(kCameras, 0);
  std::vector<int> quietReports(kCameras, 0);  // reports without new pictures outside the refusal
  auto nextReport = start + std::chrono::seconds(options.reportSeconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto now = Clock::now();
    for (int i = 0; i < kCameras; ++i) {
      CCameraPlan& c = cameras[i];
      const bool shouldRefuse = i == kRefusingCamera && now >= refuseFrom && now < refuseTo;
      if (c.process->Running() && (now >= c.nextKill || shouldRefuse != c.process->Refusing())) {
        c.process->Kill();
        ++c.kills;
        c.backAt = now + uniformMs(kDownMinMs, kDownMaxMs);
      }
      if (!c.process->Running() && now >= c.backAt) {
        if (!c.process->Start(shouldRefuse)) {
          c.backAt = now + std::chrono::milliseconds(500);  // the port may still be held; try again
          continue;
        }
        c.nextKill = now + uniformMs(options.killMinSeconds * 1000, options.killMaxSeconds * 1000);
      }
    }
    if (now < nextReport) continue;
    nextReport += std::chrono::seconds(options.reportSeconds);
    const CProcessFigures f = ReadFigures();
    samples.push_back(f);
    std::printf("%6.0fs %6ld KB %5d %7d", Seconds(now - start), f.rssKb, f.fds, f.threads);
    int kills = 0;
    for (int i = 0; i < kCameras; ++i) {
      const long pictures = controls[i]->ImagesReceived();
      const long fresh = pictures - lastPictures[i];
      lastPictures[i] = pictures;
      // After its refusal the control may wait out a refusal pause of up to 30 s.
      const bool refusing = i == kRefusingCamera && now >= refuseFrom &&
                            now < refuseTo + std::chrono::seconds(35) + std::chrono::seconds(options.reportSeconds);
      if (fresh == 0 && !refusing) ++quietReports[i];
      std::printf("  %6ld (+%4ld)", pictures, fresh);
      kills += cameras[i].kills;
    }
    std::printf("  %5d\n", kills);
    for (int i = 0; i < kCameras; ++i) {
      const std::string status = controls[i]->Status();
      if (status != "playing") std::printf("         control %d: %s\n", i + 1, status.c_str());
    }
    std::fflush(stdout);
  }

  for (auto& c : controls) {
    c->SetProperty("URL", "");
  }
  controls.clear();
  for (auto& c : cameras) c.process->Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const CProcessFigures after = ReadFigures();

  bool ok = true;
  if (samples.size() >= 3) {
    // The first sample is the warm-up (decoders, fonts, buffers); compare
    // the last third with the second sample.
    const CProcessFigures& base = samples[1];
    const size_t lastThird = samples.size() - std::max<size_t>(1, (samples.size() - 1) / 3);
    long maxRss = 0;
    int maxFds = 0;
    for (size_t i = lastThird; i < samples.size(); ++i) {
      maxRss = std::max(maxRss, samples[i].rssKb);
      maxFds = std::max(maxFds, samples[i].fds);
    }
    // Descriptors move with the cameras that are up at a sample; compare with
    // the most seen before the last third.
    int baseFds = base.fds;
    for (size_t i = 1; i < lastThird; ++i) baseFds = std::max(baseFds, samples[i].fds);
    const long rssLimit = static_cast<long>(base.rssKb * (1 + kRssSlackPercent / 100)) + kRssSlackKb;
    const bool rssFlat = maxRss <= rssLimit;
    const bool fdsFlat = maxFds <= baseFds + kFdSlack;
    std::printf("RSS: %ld KB after warm-up, at most %ld KB in the last third (limit %ld): %s\n", base.rssKb, maxRss,
                rssLimit, rssFlat ? "flat" : "GROWING");
    std::printf("descriptors: at most %d after warm-up, at most %d in the last third: %s\n", baseFds, maxFds,
                fdsFlat ? "flat" : "GROWING");
    ok = rssFlat && fdsFlat;
  } else {
    std::printf("too few reports to judge flatness (use --seconds >= 3 x --report)\n");
  }
  std::printf("after stopping every control: %d descriptors, %d threads (before the first: %d, %d)\n", after.fds,
              after.threads, before.fds, before.threads);
  if (after.fds > before.fds) ok = false;
  for (int i = 0; i < kCameras; ++i) {
    std::printf("control %d: %ld pictures, %d kills of its camera, %d reports without new pictures%s\n", i + 1,
                lastPictures[i], cameras[i].kills, quietReports[i],
                i == kRefusingCamera ? " (outside its refusal)" : "");
    if (quietReports[i] > 0) ok = false;
  }
  std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
  std::remove(store.c_str());
  return ok ? 0 : 1;
}
