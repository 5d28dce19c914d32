// What the RTSP tests share: a session of the control's parts (the real
// RTSP receiver and video channel, short reconnect pauses) and a record of the
// pictures it hands out, each checked against the test server's picture.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtsp/rtsp_client_connection.h"
#include "rtsp/rtsp_receiver_factory.h"
#include "session/session_controller.h"
#include "video/processing_thread.h"
#include "video/video.h"

namespace rtsptest {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a test may check of a decoded picture of the test server: seven
// colour bars in the top two thirds, a white bar moving across the bottom.
struct CPictureFacts {
  Clock::time_point when;
  int width = 0;
  int height = 0;
  bool barsRight = false;
  int movingBarColumn = -1;  // left edge of the white bar in the bottom part
  // The whole picture is the source's: the bars, and below them black with
  // one white bar a seventh of the width wide. A picture decoded against a
  // missing reference (grey, smeared) is not.
  bool whole = false;
};

CPictureFacts Inspect(const CDecodedImage& image) {
  CPictureFacts f;
  f.when = Clock::now();
  f.width = image.width;
  f.height = image.height;
  const auto at = [&](int x, int y, int c) { return int{image.pixels[y * image.pitch + x * 3 + c]}; };
  // (B, G, R) of the bars, left to right.
  static constexpr int kBars[7][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                      {255, 0, 255},   {0, 0, 255},   {255, 0, 0}};
  const int top = 2 * image.height / 3 / 2 * 2;
  f.barsRight = image.width >= 28 && top > 8;
  for (int i = 0; i < 7 && f.barsRight; ++i) {
    const int x = (2 * i + 1) * image.width / 14;
    for (int c = 0; c < 3; ++c) f.barsRight = f.barsRight && std::abs(at(x, top / 2, c) - kBars[i][c]) <= 40;
  }
  const int y = (top + image.height) / 2;
  for (int x = 0; x < image.width && f.movingBarColumn < 0; ++x) {
    if (at(x, y, 0) > 200 && at(x, y, 1) > 200 && at(x, y, 2) > 200) f.movingBarColumn = x;
  }
  // Edges of the bottom bar blur; elsewhere each pixel is black or white.
  int whiteColumns = 0;
  int runs = 0;
  bool blackOrWhite = true;
  bool previousWhite = false;
  for (int x = 0; x < image.width; ++x) {
    const int low = std::min({at(x, y, 0), at(x, y, 1), at(x, y, 2)});
    const int high = std::max({at(x, y, 0), at(x, y, 1), at(x, y, 2)});
    const bool white = low > 150;
    if (!white && high > 100) {
      // Only beside a white pixel may a pixel be neither.
      const bool nearEdge = (x > 0 && at(x - 1, y, 0) > 150) || (x + 1 < image.width && at(x + 1, y, 0) > 150);
      blackOrWhite = blackOrWhite && nearEdge;
    }
    if (white && !previousWhite) ++runs;
    whiteColumns += white;
    previousWhite = white;
  }
  // A bar that wraps around the right edge is one bar.
  if (runs == 2 && at(0, y, 0) > 150 && at(image.width - 1, y, 0) > 150) runs = 1;
  const int barWidth = image.width / 7;
  f.whole = f.barsRight && blackOrWhite && runs == 1 && std::abs(whiteColumns - barWidth) <= 4;
  return f;
}

class CPictureLog : public INewImageCallback {
 public:
  void OnNewImage(CDecodedImagePtr image) override {
    const CPictureFacts facts = Inspect(*image);
    std::lock_guard lk(lock_);
    pictures_.push_back(facts);
    changed_.notify_all();
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lk(lock_);
    return changed_.wait_for(lk, timeout, [&] { return pictures_.size() >= count; });
  }
  std::vector<CPictureFacts> Pictures() {
    std::lock_guard lk(lock_);
    return pictures_;
  }
  size_t Count() {
    std::lock_guard lk(lock_);
    return pictures_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<CPictureFacts> pictures_;
};

// The audio channel's place: counts the frames of each media type.
class CMediaCountChannel : public CProcessingThread {
 public:
  CMediaCountChannel(CFrameQueue* queue, CStreamStatistics* statistics)
      : CProcessingThread(EThreadPriority::Normal, queue, statistics, 0, "", 0) {}
  ~CMediaCountChannel() override { CProcessingThread::Stop(); }
  static std::map<std::string, int> Counts() {
    std::lock_guard lk(countsLock);
    return counts;
  }
  static void Clear() {
    std::lock_guard lk(countsLock);
    counts.clear();
  }

 protected:
  void ProcessFrame(const uint8_t*, uint32_t, std::string codec, int64_t) override {
    std::lock_guard lk(countsLock);
    ++counts[codec];
  }

 private:
  static inline std::mutex countsLock;
  static inline std::map<std::string, int> counts;
};

// The real video channel, counting the breaks in the stream it is told of
// (each resets its decoder).
class CBreakCountingVideo : public CVideo {
 public:
  using CVideo::CVideo;
  ~CBreakCountingVideo() override { Stop(); }
  static int Breaks() { return breaks.load(); }
  static void Clear() { breaks = 0; }

 protected:
  void OnDiscontinuity() override {
    ++breaks;
    CVideo::OnDiscontinuity();
  }

 private:
  static inline std::atomic<int> breaks{0};
};

// The control's parts with short reconnect pauses, so tests run quickly.
class CRtspTestFactory : public ISessionFactory {
 public:
  explicit CRtspTestFactory(INewImageCallback* pictures) : pictures_(pictures) {}
  bool CreateAudioChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    channel = std::make_unique<CMediaCountChannel>(queue, statistics);
    return true;
  }
  bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                          std::unique_ptr<CProcessingThread>& channel) override {
    auto video = std::make_unique<CBreakCountingVideo>(queue, statistics, settings.frameBufferSize,
                                                       settings.dumpFileBase, settings.dumpMode);
    const bool ok = video->Configure(pictures_, settings.imageBufferSize, settings.skipPFrames);
    channel = std::move(video);
    return ok;
  }
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind) override {
    auto receiver = std::make_unique<CRTSPClientConnection>();
    receiver->SetBackoff({100, 400}, {200, 400});
    receiver->SetSilenceLimitMs(silenceLimitMs);
    receiver->Environment().SetLineObserver([this](const std::string& line) {
      std::lock_guard lk(consoleLock_);
      console_.push_back(line);
    });
    return receiver;
  }
  std::unique_ptr<IDataSink> CreateSink(const std::string& mediaType, CFrameQueue* queue) override {
    return CreateRtspSink(mediaType, queue);
  }
  // Short, so that a silent camera is given up quickly.
  uint32_t silenceLimitMs = 1500;

  std::string Console() {
    std::lock_guard lk(consoleLock_);
    std::string all;
    for (const auto& l : console_) all += l + "\n";
    return all;
  }

 private:
  INewImageCallback* const pictures_;
  std::mutex consoleLock_;
  std::vector<std::string> console_;
};

struct SessionFixture {
  CPictureLog pictures;
  CRtspTestFactory factory{&pictures};
  CStreamStatistics statistics;
  CStreamSessionController controller{factory, statistics};

  SessionFixture() {
    CMediaCountChannel::Clear();
    CBreakCountingVideo::Clear();
    controller.Status().SetObserver([this] {
      std::lock_guard lk(statusLock);
      statuses.push_back(controller.Status().Text());
    });
  }
  // Every status text the session went through, in order.
  std::vector<std::string> Statuses() {
    std::lock_guard lk(statusLock);
    return statuses;
  }
  std::mutex statusLock;
  std::vector<std::string> statuses;
  ~SessionFixture() { Stop(); }
  bool Start(const std::string& url, const std::string& transport) {
    std::lock_guard lk(controller.SessionLock());
    return controller.StartSession(url, transport);
  }
  void Stop() {
    std::lock_guard lk(controller.SessionLock());
    controller.StopSession();
  }
};

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

}  // namespace rtsptest
