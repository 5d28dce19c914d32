// Added latency of the audio path and the CPU time of its threads.
//
// A 25 fps mu-law stream (320 samples a frame) goes through sink, queue and
// audio channel into the sound device for `seconds` (default 30). Each frame
// holds one code of its own, so the samples leaving the looping sound buffer
// (seen on the device's thread) tell which frame they came from. The latency
// of a frame is the time from its arrival at the channel's queue to its
// first sample leaving the buffer; the design puts it at J + 60 ms.
//
// The device is a thread of this program that takes 16 ms blocks from the
// buffer on the same clock the frames are sent by, so the figures hold what
// the audio path adds and no drift between two clocks. With "sdl" the device
// is SDL's instead ("dummy" unless SDL_AUDIODRIVER names another driver):
// its clock drifts against the sender's, and the jitter window's overrun
// pause then bounds the latency at 2J + 60 ms.
//   bench_audio_latency [seconds [jitter_ms [sdl]]]
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/g711_codec.h"
#include "audio/sound.h"
#include "session/data_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFps = 25;
constexpr int kFrameSamples = 8000 / kFps;

// Codes that decode to distinct non-zero samples (0x7F and 0xFF are silence).
std::vector<uint8_t> MarkerCodes() {
  std::vector<uint8_t> codes;
  for (int c = 0; c < 256; ++c)
    if (c != 0x7F && c != 0xFF) codes.push_back(static_cast<uint8_t>(c));
  return codes;
}

// Sees the samples leaving the device's buffer and matches each new marker
// to the next frame that carries it.
class CLatencyProbe final : public ISoundDevice {
 public:
  CLatencyProbe(size_t maxFrames, std::vector<uint8_t> codes)
      : codes_(std::move(codes)), arrival_(maxFrames), latencyMs_(maxFrames, -1.0) {
    for (size_t i = 0; i < codes_.size(); ++i) markerIndex_[CG711Codec::ExpandULaw(codes_[i])] = i;
  }

  ~CLatencyProbe() override { StopClock(); }

  void UseSdl(bool sdl) { sdl_ = sdl; }

  // On the audio worker, when the channel opens its player.
  std::unique_ptr<CLoopingSoundBuffer> CreateBuffer(int32_t rate, uint32_t bytes) override {
    StopClock();
    std::unique_ptr<CLoopingSoundBuffer> buffer =
        sdl_ ? DefaultSoundDevice().CreateBuffer(rate, bytes) : std::make_unique<CLoopingSoundBuffer>(bytes);
    if (!buffer) return nullptr;
    buffer->SetRenderTap([this](const int16_t* s, uint32_t n) { OnRender(s, n); });
    if (!sdl_) StartClock(buffer.get(), rate);
    return buffer;
  }

  // Ends the exact-clock device; before the buffer it plays goes.
  void StopClock() {
    clockRunning_ = false;
    if (clock_.joinable()) clock_.join();
  }

  // The main thread, just before frame k reaches the queue.
  void Arrived(size_t k) {
    std::lock_guard lk(lock_);
    arrival_[k] = Clock::now();
    arrived_ = k + 1;
  }

  std::vector<double> Latencies() {
    std::lock_guard lk(lock_);
    std::vector<double> out;
    for (size_t k = 0; k < arrived_; ++k)
      if (latencyMs_[k] >= 0) out.push_back(latencyMs_[k]);
    return out;
  }

 private:
  void StartClock(CLoopingSoundBuffer* buffer, int32_t rate) {
    clockRunning_ = true;
    clock_ = std::thread([this, buffer, rate] {
      pthread_setname_np(pthread_self(), "bench-device");
      const uint32_t blockSamples = static_cast<uint32_t>(rate) * 16 / 1000;
      std::vector<uint8_t> block(blockSamples * 2);
      const auto start = Clock::now();
      for (int64_t n = 1; clockRunning_; ++n) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(16) * n);
        buffer->Render(block.data(), static_cast<uint32_t>(block.size()));
      }
    });
  }

  void OnRender(const int16_t* samples, uint32_t count) {
    const auto now = Clock::now();
    std::lock_guard lk(lock_);
    for (uint32_t i = 0; i < count; ++i) {
      const int16_t s = samples[i];
      if (s == 0 || s == last_) continue;
      last_ = s;
      const auto it = markerIndex_.find(s);
      if (it == markerIndex_.end()) continue;
      const size_t n = codes_.size();
      const size_t k = next_ + (it->second + n - next_ % n) % n;
      if (k >= arrived_) continue;
      latencyMs_[k] = std::chrono::duration<double, std::milli>(now - arrival_[k]).count();
      next_ = k + 1;
    }
  }

  const std::vector<uint8_t> codes_;
  std::map<int16_t, size_t> markerIndex_;
  std::mutex lock_;  // guards the fields below: main thread and device thread
  std::vector<Clock::time_point> arrival_;
  std::vector<double> latencyMs_;
  size_t arrived_ = 0;
  size_t next_ = 0;
  int16_t last_ = 0;

  bool sdl_ = false;
  std::thread clock_;  // the exact-clock device
  std::atomic<bool> clockRunning_{false};
};

// CPU time of this process's threads by name, in seconds (from /proc).
std::map<std::string, double> ThreadCpuSeconds() {
  std::map<std::string, double> cpu;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return cpu;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::getline(std::ifstream(base + "/comm"), name);
    unsigned long long ns = 0;
    std::ifstream(base + "/schedstat") >> ns;  // first field: time on the CPU
    cpu[name] += ns / 1e9;
  }
  closedir(dir);
  return cpu;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int jitterMs = argc > 2 ? std::atoi(argv[2]) : 190;
  const bool sdl = argc > 3 && std::string(argv[3]) == "sdl";
  setenv("SDL_AUDIODRIVER", "dummy", 0);

  const size_t frames = static_cast<size_t>(seconds) * kFps;
  const auto codes = MarkerCodes();
  CLatencyProbe probe(frames, codes);
  probe.UseSdl(sdl);
  CFrameQueue queue(20);
  CDataSink sink(&queue);
  CStreamStatistics statistics;
  CSound sound(&queue, &statistics, 5000000, "", 0);
  sound.Configure(100000, static_cast<uint32_t>(jitterMs), &probe);
  sound.Start();

  std::printf("audio path: %d s of 25 fps mu-law frames (%d samples) at J = %d ms, device: %s\n", seconds,
              kFrameSamples, jitterMs,
              sdl ? (std::string("SDL driver '") + std::getenv("SDL_AUDIODRIVER") + "'").c_str()
                  : "exact 16 ms clock");
  const auto cpuBefore = ThreadCpuSeconds();
  std::vector<uint8_t> payload(kFrameSamples);
  const auto start = Clock::now();
  for (size_t k = 0; k < frames; ++k) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kFps) * k);
    std::fill(payload.begin(), payload.end(), codes[k % codes.size()]);
    CFrameInfo info;
    info.mediaType = "audio/pcmu";
    info.data = payload.data();
    info.size = static_cast<uint32_t>(payload.size());
    probe.Arrived(k);
    sink.PushFrame(info);
  }
  // Let the last frames leave the buffer, then read the threads before they end.
  std::this_thread::sleep_for(std::chrono::milliseconds(jitterMs + 400));
  const auto cpuAfter = ThreadCpuSeconds();
  const bool played = sound.Playing();
  sound.Stop();
  probe.StopClock();

  if (!played) {
    std::printf("the sound device could not be opened: nothing measured\n");
    return 1;
  }

  const auto latencies = probe.Latencies();
  const double designed = jitterMs + 60;
  const double median = Percentile(latencies, 0.5), max = Percentile(latencies, 1.0);
  std::printf("added latency, frame arrival to its first sample leaving the sound buffer (%zu of %zu frames seen):\n",
              latencies.size(), frames);
  std::printf("  ours: median %.1f ms, 95th %.1f ms, max %.1f ms\n", median, Percentile(latencies, 0.95), max);
  std::printf("  designed (J + 60 ms): %.1f ms   ratio median/designed %.3f, max/designed %.3f\n", designed,
              median / designed, max / designed);

  const double audioSeconds = static_cast<double>(frames) / kFps;
  auto used = [&](const std::string& name) {
    const auto after = cpuAfter.find(name);
    const auto before = cpuBefore.find(name);
    return (after == cpuAfter.end() ? 0.0 : after->second) - (before == cpuBefore.end() ? 0.0 : before->second);
  };
  std::printf("CPU time per second of audio:\n");
  const double worker = used("tavrel-audio"), playback = used("tavrel-play");
  std::printf("  audio worker     %8.1f us/s\n", worker / audioSeconds * 1e6);
  std::printf("  playback thread  %8.1f us/s\n", playback / audioSeconds * 1e6);
  std::printf("  both             %8.1f us/s (%.3f%% of one core)\n", (worker + playback) / audioSeconds * 1e6,
              (worker + playback) / audioSeconds * 100);
  for (const auto& [name, seconds] : cpuAfter) {
    // SDL names its device thread "SDLAudio..."; it also runs this benchmark's probe.
    if (name == "bench-device" || name.rfind("SDLAudio", 0) == 0)
      std::printf("  device thread    %8.1f us/s (%s, with the probe)\n", used(name) / audioSeconds * 1e6,
                  name.c_str());
  }
  return 0;
}
