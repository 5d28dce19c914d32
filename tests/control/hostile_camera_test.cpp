// One control, with its real session parts, against the hostile camera: every
// fault of its table, over HTTP and over RTSP on UDP and on TCP, twice (once under
// ThreadSanitizer). Nothing
// may crash (the suite runs under the sanitizers too), memory must stay bounded
// and not grow from one round to the next, the descriptors and threads must be
// back where they were once the session stops, and the control must still play
// a good camera afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/control/hostile_camera_run.h"

namespace {
using namespace hostiletest;
using Clock = std::chrono::steady_clock;

constexpr char kCredentials[] = "viewer:Secr3t@";
// A session's budget at the camera: long enough for a fault to reach the
// decoders, short enough for two rounds of every fault in a few minutes.
constexpr char kBudgetSeconds[] = "0.8";
// Live heap one round may add to the last (caches that fill up slowly, the
// allocator's own book-keeping); a leak of a frame or a buffer per session
// over a round of about fifty sessions is far above it.
constexpr size_t kRoundGrowthBytes = 4u << 20;
// What a session may hold at once beyond the idle control: a frame buffer and
// the queues of 20 frames each of up to 5 MB, the 8 MB SDP and its copies.
// Under AddressSanitizer freed memory also waits in its 256 MB quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssHeadroomKb = (320 + 256) * 1024;
#elif defined(__SANITIZE_THREAD__)
// ThreadSanitizer's shadow memory and its allocator, which keeps what it got,
// make RSS its figure rather than ours: not checked there (the heap still is).
constexpr long kRssHeadroomKb = -1;
#else
constexpr long kRssHeadroomKb = 320 * 1024;
#endif
// Under ThreadSanitizer an RTSP set-up takes several times as long: one round
// (its races show in one as in two), each phase given three times as long.
#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 1;
constexpr int kSlowdown = 3;
#else
constexpr int kRounds = 2;
constexpr int kSlowdown = 1;
#endif

class HostileCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrel-hostile-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    control_ = new VideoControl(CKeyStore((dir_ / "keystore").string()));
    control_->AddRef();
  }
  void TearDown() override {
    if (control_) control_->Release();
    std::filesystem::remove_all(dir_);
  }

  std::string Url(const std::string& scheme, const std::string& path) const {
    return scheme + "://" + kCredentials + "127.0.0.1:" + std::to_string(camera_.Port()) + path;
  }
  // The control shows pictures of the camera's good rows.
  void ExpectPictures(const std::string& url) {
    SCOPED_TRACE(url);
    SetUrl(control_, url);
    const LONG before = Pictures(control_);
    LONG now = before;
    for (int i = 0; i < 1000 && now < before + 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = Pictures(control_);
    }
    EXPECT_GE(now, before + 3) << "status: " << Status(control_);
  }
  // Threads and descriptors of a stopped session go within a few seconds
  // (GLib's idle pool threads linger up to its limit).
  CProcessFigures Settled(const CProcessFigures& target) {
    CProcessFigures f = ReadProcessFigures();
    for (int i = 0; i < 100 && (f.fds > target.fds || f.threads > target.threads); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      f = ReadProcessFigures();
    }
    return f;
  }

  std::filesystem::path dir_;
  CHostileCamera camera_;
  VideoControl* control_ = nullptr;
};

TEST_F(HostileCameraTest, AControlOutlivesEveryFaultWithBoundedMemoryAndNothingLeftBehind) {
  ASSERT_TRUE(camera_.Start({"--budget", kBudgetSeconds}));
  const std::vector<std::string> httpFaults = CHostileCamera::Faults("http");
  const std::vector<std::string> rtspFaults = CHostileCamera::Faults("rtsp");
  ASSERT_GE(httpFaults.size(), 10u);
  ASSERT_GE(rtspFaults.size(), 10u);

  // Both receivers once on a good camera: what stays loaded for good (plugins,
  // types, decoders) is there before the figures are taken.
  SetTransport(control_, "udp");
  ExpectPictures(Url("http", "/fault/http_good"));
  ExpectPictures(Url("rtsp", "/fault/rtsp_good"));
  SetTransport(control_, "tcp");
  ExpectPictures(Url("rtsp", "/fault/rtsp_good"));
  SetUrl(control_, "");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const CProcessFigures start = ReadProcessFigures();

  struct Phase {
    const char* scheme;
    const char* transport;
    const std::vector<std::string>* faults;
  };
  const Phase phases[] = {{"http", "udp", &httpFaults}, {"rtsp", "udp", &rtspFaults}, {"rtsp", "tcp", &rtspFaults}};
  std::vector<CProcessFigures> afterRound;
  long maxRssKb = 0;
  for (int round = 1; round <= kRounds; ++round) {
    for (const Phase& phase : phases) {
      SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", " + phase.scheme + " over " + phase.transport);
      SetTransport(control_, phase.transport);
      // Every fault served at least once; a phase of 20 faults takes about 30 s.
      const auto servedAll = [&](const CHostileDriver::CRun& run) {
        for (const auto& f : *phase.faults)
          if (!run.faults.count(f)) return false;
        return true;
      };
      const auto deadline = Clock::now() + std::chrono::seconds(kSlowdown * (10 + 4 * phase.faults->size()));
      CHostileDriver driver(control_, camera_);
      const CHostileDriver::CRun run = driver.Run(Url(phase.scheme, "/hostile"), servedAll, deadline);
      EXPECT_FALSE(run.stuck) << "the control did not reach the camera for 10 s";
      for (const auto& f : *phase.faults) EXPECT_TRUE(run.faults.count(f)) << "never served: " << f;
      for (const auto& s : run.statuses) EXPECT_EQ(s.find("Secr3t"), std::string::npos) << s;
      maxRssKb = std::max(maxRssKb, run.maxRssKb);
    }
    // Each round ends on the good camera, as the warm-up did: what a stopped
    // control keeps of its last session (its last picture, the buffers that
    // picture took) is then the same after every round.
    SetTransport(control_, "tcp");
    ExpectPictures(Url("rtsp", "/fault/rtsp_good"));
    SetUrl(control_, "");
    afterRound.push_back(Settled(start));
  }

  // Still a working control.
  SetTransport(control_, "udp");
  ExpectPictures(Url("http", "/fault/http_good"));
  ExpectPictures(Url("rtsp", "/fault/rtsp_good"));
  SetUrl(control_, "");
  const CProcessFigures end = Settled(start);

  std::printf("RSS %ld KB after warming up, at most %ld KB, %ld KB at the end; heap %zu, %zu, %zu KB; "
              "descriptors %d -> %d, threads %d -> %d\n",
              start.rssKb, maxRssKb, end.rssKb, start.heapBytes >> 10, afterRound[0].heapBytes >> 10,
              afterRound.back().heapBytes >> 10, start.fds, end.fds, start.threads, end.threads);
  if (kRssHeadroomKb >= 0) {
    EXPECT_LE(maxRssKb, start.rssKb + kRssHeadroomKb);
  }
  if (afterRound.size() > 1) {
    EXPECT_LE(afterRound[1].heapBytes, afterRound[0].heapBytes + kRoundGrowthBytes)
        << "the second round kept what the first had given back";
  }
  EXPECT_LE(end.fds, start.fds) << "descriptors left open";
  EXPECT_LE(end.threads, start.threads) << "threads left running";
}

}  // namespace
