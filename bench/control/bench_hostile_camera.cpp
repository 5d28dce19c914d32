// One control against the hostile camera for a long while: its faults chosen
// at random (seeded), HTTP, RTSP over UDP and RTSP over TCP in turn, 20
// sessions at a time. Prints the sessions, the faults seen and how often, and
// this process's RSS, heap, descriptors and threads after warming up, at most
// and after the last stop.
//   bench_hostile_camera [seconds [seed]]   (default 120 s, seed 1)
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/control/hostile_camera_run.h"

namespace {
using namespace hostiletest;
using Clock = std::chrono::steady_clock;

// Prints one snapshot row; the heap figure is shifted right by 10 to give KB, so 3,145,728 bytes
// prints as 3072 KB.
void Line(const char* what, const CProcessFigures& f) {
  std::printf("%-22s RSS %7ld KB  heap %7zu KB  descriptors %3d  threads %3d\n", what, f.rssKb, f.heapBytes >> 10,
              f.fds, f.threads);
}
}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, so an argument like "abc" for seconds falls into
  // the usage message and exit code 2; the seed is taken as parsed.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  const int seed = argc > 2 ? std::atoi(argv[2]) : 1;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: bench_hostile_camera [seconds [seed]]\n");
    return 2;
  }
  // The last argument 0 keeps any audio driver already set in the environment.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavrel-bench-hostile-" + std::to_string(getpid()));
  // The key store lives in a directory named after this process's id, so two runs at once do not
  // share settings.
  auto* control = new VideoControl(CKeyStore((dir / "keystore").string()));
  control->AddRef();

  CHostileCamera camera;
  if (!camera.Start({"--seed", std::to_string(seed)})) {
    std::fprintf(stderr, "bench_hostile_camera: the hostile camera did not start (%s)\n", TAVREL_HOSTILE_CAMERA);
    return 1;
  }
  const std::string origin = "://viewer:Secr3t@127.0.0.1:" + std::to_string(camera.Port());
  const CProcessFigures before = ReadProcessFigures();

  // Warming up on the good rows: both receivers, both transports.
  CHostileDriver driver(control, camera);
  // Four warm-up runs (udp/http, udp/rtsp, tcp/http, tcp/rtsp); each ends once three more pictures
  // have arrived than were counted before it, or after 20 s.
  for (const char* transport : {"udp", "tcp"}) {
    SetTransport(control, transport);
    for (const char* url : {"http", "rtsp"}) {
      const LONG had = Pictures(control);
      driver.Run(url + origin + "/fault/" + url + "_good",
                 [&](const CHostileDriver::CRun&) { return Pictures(control) >= had + 3; },
                 Clock::now() + std::chrono::seconds(20));
    }
  }
  // Clearing the URL stops the session, and the pause lets it wind down before the warm figures
  // are read.
  SetUrl(control, "");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const CProcessFigures warm = ReadProcessFigures();

  struct Phase {
    const char* scheme;
    const char* transport;
  };
  const Phase phases[] = {{"http", "udp"}, {"rtsp", "udp"}, {"rtsp", "tcp"}};
  std::map<std::string, int> faults;
  std::map<std::string, int> statuses;
  int sessions = 0, urlsSet = 0, stuck = 0;
  long maxRssKb = warm.rssKb;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  // Phases cycle by i % 3. Each phase ends at 20 sessions or at the overall end time passed to
  // Run, so the last phase can be cut short.
  for (size_t i = 0; Clock::now() < end; ++i) {
    const Phase& phase = phases[i % 3];
    SetTransport(control, phase.transport);
    const CHostileDriver::CRun run = driver.Run(
        phase.scheme + origin + "/hostile", [](const CHostileDriver::CRun& r) { return r.sessions >= 20; }, end);
    for (const auto& [name, n] : run.faults) faults[name] += n;
    // Texts are counted up to ", retrying", so texts that differ only after it fall together. A
    // text without it is kept whole, since find returns npos.
    for (const auto& s : run.statuses) ++statuses[s.substr(0, s.find(", retrying"))];
    sessions += run.sessions;
    urlsSet += run.urlsSet;
    stuck += run.stuck;
    maxRssKb = std::max(maxRssKb, run.maxRssKb);
  }
  // The real running time, which can differ from the seconds asked for.
  const double ran = std::chrono::duration<double>(Clock::now() - start).count();
  SetUrl(control, "");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const CProcessFigures after = ReadProcessFigures();

  std::printf("hostile camera, seed %d: %d sessions in %.0f s (%d of them after a URL set again, the rest the "
              "control's own reconnects), %d phases without a session for 10 s\n",
              seed, sessions, ran, urlsSet, stuck);
  std::printf("faults seen (sessions):\n");
  for (const auto& [name, n] : faults) std::printf("  %-24s %5d\n", name.c_str(), n);
  std::printf("status texts seen (phases):\n");
  for (const auto& [text, n] : statuses) std::printf("  %-60.60s %5d\n", text.c_str(), n);
  Line("before the first URL", before);
  Line("after warming up", warm);
  Line("after the last stop", after);
  std::printf("%-22s RSS %7ld KB\n", "at most during the run", maxRssKb);
  control->Release();
  camera.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
