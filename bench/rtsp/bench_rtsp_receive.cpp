// RTSP reception against the RTSP test server:
//  - time to the first picture per codec and transport (UDP, TCP, and RTSP
//    over TLS with a pinned self-signed certificate), from the start of the
//    session (what setting the URL does) to the first decoded picture,
//    beside `ffmpeg -rtsp_transport T -i URL -frames:v 1 -f null -` (default
//    settings; ffmpeg checks no certificate) against the same server in the
//    same run;
//  - the delay from a frame's last packet leaving the server to its picture
//    being announced, over a run of H.264 at 25 fps (median, 99th percentile).
//   bench_rtsp_receive [seconds of the delay run, default 30] [repeats, default 5]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtsp/rtsp_receiver_factory.h"
#include "session/session_controller.h"
#include "tests/platform/test_certificates.h"
#include "tests/rtsp/rtsp_test_server.h"
#include "video/processing_thread.h"
#include "video/video_channel_factory.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The frame a picture of the test server shows: its white bar's left edge
// is at column 4n mod width in frame n.
int FrameOfPicture(const CDecodedImage& image) {
  const int y = (2 * image.height / 3 / 2 * 2 + image.height) / 2;
  const auto white = [&](int x) {
    const uint8_t* p = image.pixels + y * image.pitch + ((x + image.width) % image.width) * 3;
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  };
  for (int x = 0; x < image.width; ++x) {
    if (white(x) && !white(x - 1)) return x / 4;
  }
  return -1;
}

class CPictureTimes : public INewImageCallback {
 public:
  void OnNewImage(CDecodedImagePtr image) override {
    const auto now = Clock::now();
    const int frame = FrameOfPicture(*image);
    std::lock_guard lk(lock_);
    pictures_.push_back({now, frame});
    changed_.notify_all();
  }
  bool WaitFirst(std::chrono::milliseconds timeout) {
    std::unique_lock lk(lock_);
    return changed_.wait_for(lk, timeout, [&] { return !pictures_.empty(); });
  }
  std::vector<std::pair<Clock::time_point, int>> Take() {
    std::lock_guard lk(lock_);
    return std::exchange(pictures_, {});
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, int>> pictures_;
};

class CBenchFactory : public ISessionFactory {
 public:
  explicit CBenchFactory(INewImageCallback* pictures) : pictures_(pictures) {}
  bool CreateAudioChannel(CFrameQueue*, CStreamStatistics*, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    channel.reset();
    return true;
  }
  bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                          std::unique_ptr<CProcessingThread>& channel) override {
    return ::CreateVideoChannel(queue, statistics, settings, pictures_, channel);
  }
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind) override { return CreateRtspReceiver(); }
  std::unique_ptr<IDataSink> CreateSink(const std::string& type, CFrameQueue* queue) override {
    return CreateRtspSink(type, queue);
  }

 private:
  INewImageCallback* const pictures_;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Milliseconds from the session's start to its first picture; negative on time-out.
double OurFirstPicture(const std::string& url, const char* transport, const std::string& pin = "") {
  CPictureTimes pictures;
  CBenchFactory factory(&pictures);
  CStreamStatistics statistics;
  CStreamSessionController controller(factory, statistics);
  std::unique_lock lk(controller.SessionLock());
  controller.SetCertificatePin(pin);
  const auto begin = Clock::now();
  controller.StartSession(url, transport);
  lk.unlock();
  const bool shown = pictures.WaitFirst(10s);
  const double ms = shown ? Ms(pictures.Take().front().first - begin) : -1;
  lk.lock();
  controller.StopSession();
  return ms;
}

// Milliseconds for the whole ffmpeg process; negative when it failed.
double FfmpegFirstPicture(const std::string& url, const char* transport) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "quiet", "-rtsp_transport", transport, "-i", url,
                                   "-frames:v", "1", "-f", "null", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto begin = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = Ms(Clock::now() - begin);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void FirstPictureRow(const std::string& url, const char* stream, const char* transport, const char* label,
                     int repeats, const std::string& pin = "") {
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 0; i < repeats; ++i) {
    // Alternate, so that neither side always meets a warmer server.
    ours.push_back(OurFirstPicture(url, transport, pin));
    theirs.push_back(FfmpegFirstPicture(url, transport));
  }
  const double a = Median(ours);
  const double b = Median(theirs);
  std::printf("| %s | %s | %.1f | %.1f | %.2f |\n", stream, label, a, b, a > 0 ? b / a : 0);
}

void FirstPictureTable(rtsptest::CRtspTestServer& server, int repeats) {
  std::printf("Time to the first picture (median of %d, ms)\n", repeats);
  std::printf("| stream | transport | ours | ffmpeg | ffmpeg / ours |\n|---|---|---|---|---|\n");
  for (const char* mount : {"/h264_pcmu", "/mpeg4_pcma", "/jpeg_l16"}) {
    for (const char* transport : {"udp", "tcp"}) FirstPictureRow(server.Url(mount), mount + 1, transport, transport, repeats);
  }
  // RTSP over TLS, the certificate self-signed and pinned, as cameras have them.
  const auto& certificates = test_certificates::SharedCertificates();
  rtsptest::CRtspTestServer tls;
  if (!certificates.Ok() ||
      !tls.Start({"--tls-cert", certificates.SelfSigned().certFile, "--tls-key", certificates.SelfSigned().keyFile})) {
    std::printf("| h264_pcmu | tls | (no TLS server) | | |\n");
    return;
  }
  const std::string url = "rtsps://127.0.0.1:" + std::to_string(tls.Port()) + "/h264_pcmu";
  FirstPictureRow(url, "h264_pcmu", "tcp", "tls", repeats, certificates.SelfSigned().Digits());
}

void DelayRun(int seconds) {
  rtsptest::CRtspTestServer server;
  if (!server.Start({"--log-sends"})) {
    std::printf("the RTSP test server did not start\n");
    return;
  }
  CPictureTimes pictures;
  CBenchFactory factory(&pictures);
  CStreamStatistics statistics;
  CStreamSessionController controller(factory, statistics);
  {
    std::lock_guard lk(controller.SessionLock());
    controller.StartSession(server.Url("/h264_pcmu"), "udp");
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  {
    std::lock_guard lk(controller.SessionLock());
    controller.StopSession();
  }
  // Frame number -> send times (a number comes back every width/4 frames).
  std::map<int, std::vector<long long>> sent;
  for (const auto& line : server.Lines()) {
    int n = 0;
    long long us = 0;
    if (std::sscanf(line.c_str(), "SENT /h264_pcmu %d %lld", &n, &us) == 2) sent[n % 80].push_back(us);
  }
  std::vector<double> delays;
  for (const auto& [when, frame] : pictures.Take()) {
    if (frame < 0) continue;
    const long long shownUs =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    // The latest send of that frame number before the picture appeared.
    long long best = -1;
    for (const long long us : sent[frame]) {
      if (us <= shownUs) best = std::max(best, us);
    }
    if (best >= 0) delays.push_back((shownUs - best) / 1000.0);
  }
  std::printf("\nDelay from a frame's last packet to its picture, H.264 320x240 at 25 fps over UDP, %d s\n",
              seconds);
  std::printf("| pictures | median ms | p99 ms | max ms |\n|---|---|---|---|\n");
  std::printf("| %zu | %.2f | %.2f | %.2f |\n", delays.size(), Median(delays), Percentile(delays, 0.99),
              delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end()));
}
}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  rtsptest::CRtspTestServer server;
  if (!server.Start()) {
    std::printf("the RTSP test server did not start\n");
    return 1;
  }
  FirstPictureTable(server, repeats);
  server.Stop(SIGTERM);
  DelayRun(seconds);
  return 0;
}
