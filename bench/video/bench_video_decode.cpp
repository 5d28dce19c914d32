// Decoding throughput of the video path (sink, queue, channel: decode plus
// conversion to BGR24) beside the ffmpeg command line on the same stream, and
// the latency from a picture's last NAL unit to its announcement at 25 fps.
// MJPEG also beside TurboJPEG alone decoding the same frames to BGR24.
// Then 720p streams shown in a 320x240 tile: the CPU per picture of decoding
// and scaling for the tile, with full-size pictures and with pictures
// decoded for the size the tile draws.
//   bench_video_decode [frames [keep]]   (keep: leave the streams in /tmp)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "control/view/image_render.h"
#include "session/data_sink.h"
#include "session/frame_queue.h"
#include "stats/stream_statistics.h"
#include "tests/video/test_streams.h"
#include "video/umc_video_decoder.h"
#include "video/video.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_streams::Bytes;

struct Case {
  const char* label;
  const char* encoder;
  const char* mediaType;
  const char* extension;  // a raw container ffmpeg reads
  int width, height;
  int64_t bitRate;
  const char* pixelFormat = "";
};

class CCountingView : public INewImageCallback {
 public:
  // Each picture is also scaled into a tileWidth x tileHeight target, as a
  // paint would; with reduce, the channel is told the size the tile draws at.
  void DrawInTile(int tileWidth, int tileHeight, CDrawnSize drawn) {
    tileWidth_ = tileWidth;
    tileHeight_ = tileHeight;
    drawn_ = drawn;
    render_ = std::make_unique<CImageRender>();
  }
  CDrawnSize DrawnSize() const override { return drawn_; }
  void OnNewImage(CDecodedImagePtr image) override {
    if (render_) {
      render_->SetImage(std::move(image));
      render_->Render(tileWidth_, tileHeight_);
    }
    const auto now = Clock::now();
    std::lock_guard lk(lock_);
    if (times_.size() < times_.capacity()) times_.push_back(now);
    done_.notify_all();
  }
  void Reset(size_t expected) {
    std::lock_guard lk(lock_);
    times_.clear();
    times_.reserve(expected);
  }
  bool Wait(size_t n) {
    std::unique_lock lk(lock_);
    return done_.wait_for(lk, std::chrono::seconds(120), [&] { return times_.size() >= n; });
  }
  std::vector<Clock::time_point> Times() {
    std::lock_guard lk(lock_);
    return times_;
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  std::vector<Clock::time_point> times_;
  // Set before the channel starts; then the worker's only.
  std::unique_ptr<CImageRender> render_;
  int tileWidth_ = 0, tileHeight_ = 0;
  CDrawnSize drawn_;
};

struct Tile {
  int width = 0, height = 0;  // 0: no tile
  bool reduce = false;
};

struct Timing {
  double wall = 1e9;  // seconds
  double cpu = 1e9;   // user + system seconds of every thread
  void KeepBest(const Timing& t) {
    wall = std::min(wall, t.wall);
    cpu = std::min(cpu, t.cpu);
  }
};

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A picture's NAL unit (the others are parameter sets, SEI, delimiters).
bool IsSlice(const Bytes& nal, bool h265) {
  const int t = test_streams::NalType(nal);
  if (t < 0) return false;
  if (!h265) return t == 1 || t == 5;
  // The H.264 reading of the header byte's low bits; H.265 keeps its type above them.
  for (size_t i = 0; i + 3 < nal.size(); ++i) {
    if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 1) {
      const int type = (nal[i + 3] >> 1) & 0x3F;
      return type <= 9 || (type >= 16 && type <= 21);
    }
  }
  return false;
}

// A sink, queue and running video channel announcing to a counting view.
struct CBenchChannel {
  CBenchChannel(size_t queueSlots, size_t pictures, Tile tile = {}, int pictureWidth = 0, int pictureHeight = 0)
      : queue(queueSlots) {
    view.Reset(pictures);
    if (tile.width > 0) {
      const CDrawnSize drawn = tile.reduce ? CImageRender::DrawnSize(pictureWidth, pictureHeight, tile.width,
                                                                     tile.height, true, 1.0)
                                           : CDrawnSize{};
      view.DrawInTile(tile.width, tile.height, drawn);
    }
    video.Configure(&view, 15000000, 0);
    video.Start();
  }
  void Push(const char* mediaType, const Bytes& frame) {
    sink.PushFrame(CFrameInfo{mediaType, 0, frame.data(), static_cast<uint32_t>(frame.size())});
  }

  CFrameQueue queue;
  CDataSink sink{&queue};
  CStreamStatistics statistics;
  CCountingView view;
  CVideo video{&queue, &statistics, 5000000, "", 0};
};

// Our path: every frame through the sink into the queue as fast as the
// producer can copy, the channel's worker decoding behind it. Seconds.
Timing RunOurs(const std::vector<Bytes>& frames, const char* mediaType, size_t pictures, Tile tile = {},
               int width = 0, int height = 0) {
  CBenchChannel ch(frames.size() + 1, pictures, tile, width, height);
  const double cpuStart = ProcessCpuSeconds();
  const auto start = Clock::now();
  for (const auto& f : frames) ch.Push(mediaType, f);
  if (!ch.view.Wait(pictures))
    std::fprintf(stderr, "ours: only %zu of %zu pictures\n", ch.view.Times().size(), pictures);
  Timing t;
  t.wall = std::chrono::duration<double>(Clock::now() - start).count();
  t.cpu = ProcessCpuSeconds() - cpuStart;
  ch.video.Stop();
  if (const int bad = ch.statistics.Read().badFrames; bad != 0) std::fprintf(stderr, "ours: %d bad frames\n", bad);
  return t;
}

// ffmpeg's own figures for decoding and converting (its -benchmark real and
// CPU times, which leave out process start-up).
Timing RunFfmpeg(const std::string& file) {
  const std::string log = file + ".log";
  const std::string cmd = "ffmpeg -hide_banner -nostdin -nostats -loglevel info -benchmark -threads 1 -i '" + file +
                          "' -f rawvideo -pix_fmt bgr24 -y /dev/null > '" + log + "' 2>&1";
  Timing t;
  if (std::system(cmd.c_str()) != 0) return t;
  std::ifstream in(log);
  std::string word;
  double user = -1, system = -1;
  while (in >> word) {
    if (word.rfind("rtime=", 0) == 0) t.wall = std::atof(word.c_str() + 6);
    if (word.rfind("utime=", 0) == 0) user = std::atof(word.c_str() + 6);
    if (word.rfind("stime=", 0) == 0) system = std::atof(word.c_str() + 6);
  }
  if (user >= 0 && system >= 0) t.cpu = user + system;
  return t;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Decodes every frame on this thread with `decode` (false: stop).
template <typename F>
Timing RunOnThisThread(const std::vector<Bytes>& frames, F&& decode) {
  Timing t;
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  for (const auto& f : frames)
    if (!decode(f)) break;
  t.wall = std::chrono::duration<double>(Clock::now() - start).count();
  t.cpu = ThreadCpuSeconds() - cpuStart;
  return t;
}

// TurboJPEG alone: every frame decoded to BGR24 rows of the channel's pitch,
// with the flags the channel's decoder uses.
Timing RunTurboJpeg(const std::vector<Bytes>& frames) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return {};
  std::vector<uint8_t> image(15000000);
  const Timing t = RunOnThisThread(frames, [&](const Bytes& f) {
    int w = 0, h = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(handle, f.data(), f.size(), &w, &h, &subsampling, &colourSpace) == 0 &&
        tjDecompress2(handle, f.data(), f.size(), image.data(), w, Bgr24Pitch(w), h, TJPF_BGR,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0)
      return true;
    std::fprintf(stderr, "TurboJPEG: %s\n", tjGetErrorStr2(handle));
    return false;
  });
  tjDestroy(handle);
  return t;
}

// The channel's decoder adapter alone: decode and conversion into the picture.
Timing RunAdapter(const std::vector<Bytes>& frames) {
  CUmcVideoDecoder decoder;
  if (!decoder.Init("jpeg")) return {};
  std::vector<uint8_t> image(15000000);
  return RunOnThisThread(frames, [&](const Bytes& f) {
    int32_t capacity = static_cast<int32_t>(image.size()), w = 0, h = 0;
    return decoder.Decode(f.data(), static_cast<int32_t>(f.size()), image.data(), capacity, w, h) && capacity != 0;
  });
}

// Latency at 25 fps: each picture's NAL units are pushed together every
// 40 ms; measured from the push of its slice to its announcement.
void RunLatency(const Case& c, const std::vector<Bytes>& nals, size_t pictures) {
  CBenchChannel ch(64, pictures);
  std::vector<Clock::time_point> pushed;
  pushed.reserve(pictures);
  const auto start = Clock::now();
  size_t frame = 0;
  const bool h265 = std::string(c.encoder) == "libx265";
  for (const auto& nal : nals) {
    if (IsSlice(nal, h265)) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * frame++);
      pushed.push_back(Clock::now());
    }
    ch.Push(c.mediaType, nal);
  }
  ch.view.Wait(pictures);
  ch.video.Stop();
  const auto shown = ch.view.Times();
  std::vector<double> ms;
  for (size_t i = 0; i < std::min(shown.size(), pushed.size()); ++i)
    ms.push_back(std::chrono::duration<double, std::milli>(shown[i] - pushed[i]).count());
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p99 = ms[std::min(ms.size() - 1, static_cast<size_t>(static_cast<double>(ms.size()) * 0.99))];
  std::printf("%-16s latency push(last NAL) -> OnNewImage at 25 fps: median %.2f ms, p99 %.2f ms (%zu pictures)\n",
              c.label, median, p99, ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 250;
  const Case cases[] = {
      {"H.264 720p", "libx264", "video/h264", "h264", 1280, 720, 3000000},
      {"H.264 1080p", "libx264", "video/h264", "h264", 1920, 1080, 6000000},
      {"H.265 720p", "libx265", "video/h265", "hevc", 1280, 720, 2000000},
      {"MPEG-4 720p", "mpeg4", "video/mp4v-es", "m4v", 1280, 720, 4000000},
      {"MJPEG 720p", "mjpeg", "image/jpeg", "mjpeg", 1280, 720, 0},
      {"MJPEG 1080p", "mjpeg", "image/jpeg", "mjpeg", 1920, 1080, 0},
      {"MJPEG 1080p 422", "mjpeg", "image/jpeg", "mjpeg", 1920, 1080, 0, "yuvj422p"},
  };
  struct JpegRow {
    const char* label;
    Timing adapter, channel, turbo;  // milliseconds per frame
  };
  std::vector<JpegRow> jpegRows;
  struct TileRow {
    const char* label;
    Timing full, reduced;  // milliseconds per picture
  };
  std::vector<TileRow> tileRows;
  const auto dir = std::filesystem::temp_directory_path() / ("bench_video_decode_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("%d frames per stream, decoder threads ours %s; ffmpeg -threads 1; best of 3 runs each\n", frames,
              "as the channel picks (1 on <= 2 processors)");
  std::printf("fps by wall time (what a viewer gets) and by CPU time (the same work without the other load on\n"
              "this shared machine); ratio = ours / ffmpeg\n");
  std::printf("%-16s %10s %10s %6s   %10s %10s %6s\n", "stream", "ours", "ffmpeg", "ratio", "ours cpu", "ffmpeg cpu",
              "ratio");
  for (const Case& c : cases) {
    if (!test_streams::HasEncoder(c.encoder)) {
      std::printf("%-16s skipped: no %s encoder\n", c.label, c.encoder);
      continue;
    }
    test_streams::EncodeOptions options{c.encoder, c.width, c.height, frames, 50, c.bitRate};
    options.pixelFormat = c.pixelFormat;
    const auto packets = test_streams::Encode(options, test_streams::PaintPattern);
    const std::string file = (dir / (std::to_string(c.height) + "p" + c.pixelFormat + "." + c.extension)).string();
    {
      std::ofstream out(file, std::ios::binary);
      for (const auto& p : packets) out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    const bool h264 = std::string(c.encoder) == "libx264";
    const bool h265 = std::string(c.encoder) == "libx265";
    const bool nalUnits = h264 || h265;
    const auto units = nalUnits ? test_streams::SplitNalUnits(packets) : packets;
    const size_t pictures =
        nalUnits ? static_cast<size_t>(std::count_if(units.begin(), units.end(),
                                                     [&](const Bytes& u) { return IsSlice(u, h265); }))
                 : packets.size();

    const bool jpeg = std::string(c.encoder) == "mjpeg";
    Timing ours, theirs, turbo, adapter;
    for (int run = 0; run < 3; ++run) {
      ours.KeepBest(RunOurs(units, c.mediaType, pictures));
      theirs.KeepBest(RunFfmpeg(file));
      if (jpeg) {
        adapter.KeepBest(RunAdapter(packets));
        turbo.KeepBest(RunTurboJpeg(packets));
      }
    }
    const auto n = static_cast<double>(pictures);
    std::printf("%-16s %10.1f %10.1f %6.2f   %10.1f %10.1f %6.2f\n", c.label, n / ours.wall, n / theirs.wall,
                theirs.wall / ours.wall, n / ours.cpu, n / theirs.cpu, theirs.cpu / ours.cpu);
    std::fflush(stdout);
    const auto perFrameMs = [&](const Timing& t) { return Timing{t.wall * 1e3 / n, t.cpu * 1e3 / n}; };
    if (jpeg) jpegRows.push_back({c.label, perFrameMs(adapter), perFrameMs(ours), perFrameMs(turbo)});
    if (c.width == 1280) {
      Timing full, reduced;
      for (int run = 0; run < 3; ++run) {
        full.KeepBest(RunOurs(units, c.mediaType, pictures, {320, 240, false}, c.width, c.height));
        reduced.KeepBest(RunOurs(units, c.mediaType, pictures, {320, 240, true}, c.width, c.height));
      }
      tileRows.push_back({c.label, perFrameMs(full), perFrameMs(reduced)});
    }
    if (nalUnits) RunLatency(c, test_streams::SplitNalUnits(test_streams::Encode({c.encoder, c.width, c.height, 100, 50, c.bitRate}, test_streams::PaintPattern)), 100);
  }
  if (!jpegRows.empty()) {
    std::printf("\nMJPEG decode + convert to the BGR24 picture beside TurboJPEG alone decoding the same frames to\n"
                "BGR24, milliseconds per frame (CPU time; wall time in brackets), best of 3. decoder: the channel's\n"
                "decoder adapter on one thread; channel: the whole path above (sink copy, queue, worker, decoder,\n"
                "announcement). ratio = ours / TurboJPEG\n");
    std::printf("%-16s %16s %16s %16s %8s %8s\n", "stream", "decoder", "channel", "TurboJPEG", "decoder",
                "channel");
    for (const auto& r : jpegRows)
      std::printf("%-16s %7.2f (%6.2f) %7.2f (%6.2f) %7.2f (%6.2f) %8.2f %8.2f\n", r.label, r.adapter.cpu,
                  r.adapter.wall, r.channel.cpu, r.channel.wall, r.turbo.cpu, r.turbo.wall,
                  r.adapter.cpu / r.turbo.cpu, r.channel.cpu / r.turbo.cpu);
  }
  if (!tileRows.empty()) {
    std::printf("\nIn a 320x240 tile (drawn 320x180): the channel plus scaling each picture for the tile,\n"
                "milliseconds per picture (CPU time; wall time in brackets), best of 3. full: pictures at the\n"
                "camera's size, scaled when drawn; drawn size: pictures decoded for the size the tile draws\n");
    std::printf("%-16s %16s %16s %8s\n", "stream", "full", "drawn size", "ratio");
    for (const auto& r : tileRows)
      std::printf("%-16s %7.2f (%6.2f) %7.2f (%6.2f) %8.2f\n", r.label, r.full.cpu, r.full.wall, r.reduced.cpu,
                  r.reduced.wall, r.reduced.cpu / r.full.cpu);
  }
  if (argc > 2 && std::string(argv[2]) == "keep")
    std::printf("streams kept in %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return 0;
}
