// How long a host waits when it stops a running HTTP session (put_URL with
// no URL: receiver, sinks, video channel, queues, picture), beside the bare
// floor of the same job: a thread blocked in recv() on a connection to the
// same camera and a thread waiting on a condition variable, both woken and
// joined. Each stop comes after the session has shown a few pictures, so
// that some stops meet a picture being decoded.
//   bench_session_stop [stops]   (default 200)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/test_camera.h"
#include "control/module/video_control.h"
#include "platform/com/bstr.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double median = 0, p99 = 0, max = 0;
};

Spread SpreadOf(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  const size_t p99 = std::min(ms.size() - 1, static_cast<size_t>(static_cast<double>(ms.size()) * 0.99));
  return {ms[ms.size() / 2], ms[p99], ms.back()};
}

LONG ImagesReceived(VideoControl* c) {
  LONG n = 0;
  c->GetImagesReceived(&n);
  return n;
}

// Ours: start, let a few pictures through, time the stop.
std::vector<double> OurStops(const std::string& url, const std::string& keyStore, int stops) {
  auto* control = new VideoControl(CKeyStore(keyStore));
  control->AddRef();
  const CBstr bstr(Utf16FromUtf8(url));
  std::vector<double> ms;
  for (int i = 0; i < stops; ++i) {
    control->put_URL(bstr.Get());
    const LONG before = ImagesReceived(control);
    const auto limit = Clock::now() + 5s;
    // Up to a few pictures, a little later every time: stops land anywhere
    // in the frame interval.
    while (ImagesReceived(control) < before + 2 + i % 3 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 40));
    const auto t0 = Clock::now();
    control->put_URL(nullptr);
    ms.push_back(Ms(Clock::now() - t0));
  }
  control->Release();
  return ms;
}

// The floor: the same two threads a stop must end, with nothing else.
std::vector<double> BareStops(uint16_t port, int stops) {
  std::vector<double> ms;
  for (int i = 0; i < stops; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(s);
      continue;
    }
    const std::string request = "GET /video HTTP/1.0\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::thread receiver([s] {
      pthread_setname_np(pthread_self(), "bench-recv");
      std::vector<char> buffer(10000);
      while (recv(s, buffer.data(), buffer.size(), 0) > 0) {
      }
    });
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread worker([&] {
      pthread_setname_np(pthread_self(), "bench-worker");
      std::unique_lock lk(lock);
      while (!stop) wake.wait_for(lk, 200ms);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + i % 40));
    const auto t0 = Clock::now();
    shutdown(s, SHUT_RDWR);
    {
      std::lock_guard lk(lock);
      stop = true;
    }
    wake.notify_all();
    receiver.join();
    worker.join();
    close(s);
    ms.push_back(Ms(Clock::now() - t0));
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int stops = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  CTestCameraOptions options;
  options.width = 1280;
  options.height = 720;
  options.loopTicks = 50;
  CTestCamera camera(options);
  if (!camera.Start()) {
    std::fprintf(stderr, "the test camera did not start\n");
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("bench_session_stop_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  const Spread ours = SpreadOf(OurStops(camera.Url(), (dir / "keystore").string(), stops));
  const Spread bare = SpreadOf(BareStops(camera.Port(), stops));
  std::printf("stop of a running HTTP session (1280x720 MJPEG at 25 fps from the test camera), %d stops each;\n"
              "peer: a thread blocked in recv() on a connection to the same camera and a thread waiting on a\n"
              "condition variable, woken and joined (the floor of any stop); ratio = ours / floor\n",
              stops);
  std::printf("%-8s %10s %10s %8s\n", "", "ours ms", "floor ms", "ratio");
  std::printf("%-8s %10.3f %10.3f %8.2f\n", "median", ours.median, bare.median, ours.median / bare.median);
  std::printf("%-8s %10.3f %10.3f %8.2f\n", "p99", ours.p99, bare.p99, ours.p99 / bare.p99);
  std::printf("%-8s %10.3f %10.3f %8.2f\n", "max", ours.max, bare.max, ours.max / bare.max);
  camera.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
