// The CPU cost of recording a 1080p25 H.264 RTSP camera: a control only
// viewing it, the same control viewing and recording it (no re-encoding), and
// `ffmpeg -rtsp_transport tcp -i URL -c copy out.mkv` on the same server, in
// the same run. Prints CPU as a share of one core for each and the ratios.
//   bench_record [seconds]   (default 20 per measurement)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control/module/video_control.h"
#include "platform/com/bstr.h"
#include "tests/record/recording_probe.h"
#include "tests/rtsp/rtsp_test_server.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double CpuSeconds(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

LONG Images(VideoControl* c) {
  LONG n = 0;
  c->GetImagesReceived(&n);
  return n;
}

struct Figure {
  double cpu = 0;  // share of one core
  double fps = 0;
};

// This process's CPU while the control runs for `seconds`.
Figure Measure(VideoControl* c, int seconds) {
  const LONG images = Images(c);
  const double cpu = SelfCpu();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return {(SelfCpu() - cpu) / wall, (Images(c) - images) / wall};
}

// ffmpeg copying the stream into a file for `seconds`: its CPU from wait4.
Figure MeasureFfmpeg(const std::string& url, const std::string& out, int seconds, double* fileSeconds) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-rtsp_transport", "tcp",
                                   "-i",     url,        "-c",        "copy",  out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return {};
  const auto start = Clock::now();
  // ffmpeg's own start (probing the stream) counts too, as our session's does.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  kill(pid, SIGINT);  // ends the file properly
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto r = recordtest::ReadRecording(out);
  *fileSeconds = r.DurationS();
  return {CpuSeconds(u) / wall, r.video.packets.size() / wall};
}
}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  const auto dir = std::filesystem::temp_directory_path() / ("tavrel-bench-record-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("TAVREL_KEYSTORE", (dir / "keystore").c_str(), 1);
  setenv("TAVREL_MUTE", "1", 1);

  rtsptest::CRtspTestServer server(TAVREL_RTSP_SERVER);
  if (!server.Start({"--size", "1920x1080", "--fps", "25"})) {
    std::fprintf(stderr, "bench_record: the RTSP test server did not start\n");
    return 1;
  }
  const std::string url = server.Url("/h264");

  auto* control = new VideoControl(CKeyStore((dir / "keystore").string()));
  control->AddRef();
  CBstr tcp(u"tcp");
  control->put_RTPProtocol(tcp.Get());
  CBstr wide(Utf16FromUtf8(url));
  control->put_URL(wide.Get());
  for (int i = 0; i < 300 && Images(control) < 25; ++i) std::this_thread::sleep_for(100ms);
  if (Images(control) < 25) {
    std::fprintf(stderr, "bench_record: no pictures from %s\n", url.c_str());
    return 1;
  }

  const Figure viewing = Measure(control, seconds);
  const std::string ours = (dir / "ours.mkv").string();
  CBstr path(Utf16FromUtf8(ours));
  if (control->StartRecording(path.Get()) != S_OK) {
    std::fprintf(stderr, "bench_record: StartRecording failed\n");
    return 1;
  }
  const Figure recording = Measure(control, seconds);
  control->StopRecording();
  const double oursSeconds = recordtest::ReadRecording(ours).DurationS();
  control->put_URL(nullptr);
  control->Release();

  double ffmpegSeconds = 0;
  const Figure ffmpeg = MeasureFfmpeg(url, (dir / "ffmpeg.mkv").string(), seconds, &ffmpegSeconds);

  const double added = recording.cpu - viewing.cpu;
  std::printf("1920x1080 H.264 at 25 fps over RTSP/TCP, %d s each (CPU as %% of one core)\n", seconds);
  std::printf("  viewing only                 %6.1f %%   %5.1f pictures/s\n", viewing.cpu * 100, viewing.fps);
  std::printf("  viewing and recording        %6.1f %%   %5.1f pictures/s   file %.1f s\n", recording.cpu * 100,
              recording.fps, oursSeconds);
  std::printf("  recording adds               %6.1f %%   (goal: at most 5 %%)\n", added * 100);
  std::printf("  ffmpeg -c copy to .mkv       %6.1f %%   %5.1f packets/s    file %.1f s\n", ffmpeg.cpu * 100,
              ffmpeg.fps, ffmpegSeconds);
  if (ffmpeg.cpu > 0) {
    std::printf("  recording's share / ffmpeg's copy  %.2f\n", added / ffmpeg.cpu);
    std::printf("  viewing+recording / ffmpeg's copy  %.2f\n", recording.cpu / ffmpeg.cpu);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
