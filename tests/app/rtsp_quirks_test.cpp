// The RTSP quirks responder against clients nobody here wrote: FFmpeg plays the
// relay form and sees the test picture from frame 0 on, also across the replay
// loop; GStreamer's RTSP client sends the SETUP the relay refuses; the time-out
// mount drops a silent session and keeps one whose client keeps it alive.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rtsp_quirks_server.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using rtsptest::CRtspQuirksServer;

constexpr int kWidth = 320, kHeight = 240;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;

struct CRun {
  int status = -1;  // exit status; -1 when killed at the time limit
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program found on PATH to its end, or kills it at the limit.
CRun RunProgram(std::vector<std::string> args, std::chrono::seconds limit) {
  CRun run;
  static std::atomic<int> runs{0};
  const auto errPath = std::filesystem::temp_directory_path() /
                       ("tavrel-quirks-test-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return run;
  }
  const auto deadline = Clock::now() + limit;
  bool killed = false;
  std::array<char, 65536> buffer;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const ssize_t n = read(out[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    run.out.append(buffer.data(), static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  std::filesystem::remove(errPath);
  return run;
}

// FFmpeg's pictures of a URL as 24-bit BGR, 320x240, each decoded picture once
// (no frame rate conversion repeating or dropping any).
CRun FfmpegPictures(const std::string& url, const std::string& transport, int frames) {
  return RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", transport, "-i", url, "-frames:v",
                     std::to_string(frames), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"},
                    std::chrono::seconds(30 + frames / 25));
}

// Where a picture differs from frame n of the test picture (colour bars on top,
// a white bar at column 4n mod 320 below); empty when it does not.
std::string DifferenceFromFrame(const uint8_t* bgr, int n) {
  const auto at = [&](int x, int y, int c) { return int{bgr[(y * kWidth + x) * 3 + c]}; };
  static constexpr int kBars[7][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                      {255, 0, 255},   {0, 0, 255},   {255, 0, 0}};
  for (int i = 0; i < 7; ++i) {
    const int x = (2 * i + 1) * kWidth / 14;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(at(x, 80, c) - kBars[i][c]) > 40) return "colour bar " + std::to_string(i);
    }
  }
  const auto white = [&](int x) { return at(x, 200, 0) > 200 && at(x, 200, 1) > 200 && at(x, 200, 2) > 200; };
  const int want = 4 * n % kWidth;
  // The bar's left edge: white with no white to its left, the picture wrapping around.
  for (int x = 0; x < kWidth; ++x) {
    if (white(x) && !white((x + kWidth - 1) % kWidth)) {
      const int off = std::min(std::abs(x - want), kWidth - std::abs(x - want));
      return off <= 1 ? "" : "moving bar at " + std::to_string(x) + ", not " + std::to_string(want);
    }
  }
  return "no moving bar";
}

// A bare RTSP client over TCP that says only what it is told to.
class CBareRtspClient {
 public:
  explicit CBareRtspClient(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~CBareRtspClient() { close(fd_); }
  CBareRtspClient(const CBareRtspClient&) = delete;
  CBareRtspClient& operator=(const CBareRtspClient&) = delete;

  // The answer's head (status line and headers), interleaved packets before it
  // skipped; empty when the connection ends first.
  std::string Request(const std::string& method, const std::string& url, const std::string& headers = "") {
    const std::string text =
        method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + headers + "\r\n";
    if (!connected_ || send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      return "";
    for (;;) {
      while (!pending_.empty() && pending_[0] == '$') {
        if (pending_.size() < 4 || !Have(4 + (uint8_t(pending_[2]) << 8 | uint8_t(pending_[3])))) break;
        pending_.erase(0, 4 + (uint8_t(pending_[2]) << 8 | uint8_t(pending_[3])));
      }
      const size_t end = pending_.find("\r\n\r\n");
      if (!pending_.empty() && pending_[0] != '$' && end != std::string::npos) {
        std::string head = pending_.substr(0, end + 4);
        const std::smatch m = Match(head, R"(Content-Length: (\d+))");
        const size_t body = m.empty() ? 0 : std::stoul(m[1]);
        if (!Have(end + 4 + body)) return "";
        pending_.erase(0, end + 4 + body);
        return head;
      }
      if (!Fill()) return "";
    }
  }

  // Reads and drops what comes; the time the last bytes came, after at least
  // `quiet` of silence or the connection's end (or the limit).
  Clock::time_point LastDataWithin(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    Clock::time_point last = Clock::now();
    const auto deadline = last + limit;
    pending_.clear();
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      char buffer[65536];
      if (recv(fd_, buffer, sizeof buffer, 0) <= 0) break;
      last = Clock::now();
    }
    return last;
  }

  static std::smatch Match(const std::string& text, const char* pattern) {
    std::smatch m;
    std::regex_search(text, m, std::regex(pattern));
    return m;
  }

 private:
  bool Fill() {
    char buffer[65536];
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  bool Have(size_t bytes) {
    while (pending_.size() < bytes) {
      if (!Fill()) return false;
    }
    return true;
  }

  int fd_;
  bool connected_ = false;
  int cseq_ = 0;
  std::string pending_;
};

TEST(RtspQuirks, FfmpegPlaysTheRelayFromItsFirstKeyFrameAcrossTheLoop) {
  CRtspQuirksServer server;
  ASSERT_TRUE(server.Start());
  const std::string url = server.Url("/relay");
  // Over TCP past the end of the 16 s loop (400 frames): the picture runs on.
  struct Case {
    const char* transport;
    int frames;
  };
  const Case cases[] = {{"udp", 25}, {"tcp", 420}};
  std::vector<std::future<CRun>> runs;
  for (const Case& c : cases)
    runs.push_back(std::async(std::launch::async, FfmpegPictures, url, c.transport, c.frames));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].transport);
    const CRun run = runs[i].get();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), kFrameBytes * cases[i].frames) << run.err;
    int wrong = 0;
    for (int n = 0; n < cases[i].frames; ++n) {
      const std::string difference =
          DifferenceFromFrame(reinterpret_cast<const uint8_t*>(&run.out[n * kFrameBytes]), n);
      if (!difference.empty() && wrong++ < 5) ADD_FAILURE() << "picture " << n << ": " << difference;
    }
    EXPECT_EQ(wrong, 0);
  }
  // FFmpeg joins "streamid=N" to the request URL with a "/": the form the relay expects.
  // The two runs are concurrent: their SETUPs may interleave.
  const std::vector<std::string> expected = {url + "/streamid=0", url + "/streamid=0", url + "/streamid=1",
                                             url + "/streamid=1"};
  std::vector<std::string> setups = server.Setups("/relay");
  std::sort(setups.begin(), setups.end());
  EXPECT_EQ(setups, expected);
  EXPECT_TRUE(server.Refused("/relay").empty());
}

TEST(RtspQuirks, GStreamerResolvesTheRelayControlAsAReferenceAndFails) {
  CRtspQuirksServer server;
  ASSERT_TRUE(server.Start());
  const CRun run = RunProgram(
      {"gst-launch-1.0", "rtspsrc", "location=" + server.Url("/relay"), "protocols=tcp", "!", "fakesink"}, 30s);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  ASSERT_FALSE(server.Refused("/relay").empty());
  EXPECT_EQ(server.Refused("/relay")[0], server.Url("/streamid=0"));
  // It tries again on a new connection with the field form for that stream, but
  // not for the next one: it never plays.
  EXPECT_EQ(server.Count("PLAY", "/relay"), 0);
}

TEST(RtspQuirks, TimeoutMountDropsASilentSessionAndKeepsOneKeptAlive) {
  CRtspQuirksServer server;
  ASSERT_TRUE(server.Start());
  const std::string url = server.Url("/timeout");

  // FFmpeg sends GET_PARAMETER within the 4 s: it gets 9 s of pictures, which
  // an expired session would have cut short. (Its session may still expire
  // after the last picture, when a loaded machine is slow to end FFmpeg.)
  const CRun kept = FfmpegPictures(url, "tcp", 9 * 25);
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out.size(), kFrameBytes * 9 * 25) << kept.err;
  EXPECT_GE(server.Count("KEEPALIVE", "/timeout"), 1);

  // A client that says nothing after PLAY: no more packets after 4 s.
  CBareRtspClient client(server.Port());
  ASSERT_NE(client.Request("DESCRIBE", url).find(" 200 "), std::string::npos);
  const std::string setup =
      client.Request("SETUP", url + "/trackID=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
  const std::smatch session = CBareRtspClient::Match(setup, R"(Session: ([0-9A-F]+);timeout=4)");
  ASSERT_FALSE(session.empty()) << setup;
  const std::string id = session[1];
  const auto played = Clock::now();
  ASSERT_NE(client.Request("PLAY", url, "Session: " + id + "\r\n").find(" 200 "), std::string::npos);
  const auto last = client.LastDataWithin(2s, 30s);
  EXPECT_GE(last - played, 3500ms) << "the stream stopped before the time-out";
  EXPECT_LT(last - played, 20s) << "the stream went on after the time-out";
  EXPECT_FALSE(server.WaitForLine("EXPIRED /timeout", 5s).empty());
  EXPECT_NE(client.Request("GET_PARAMETER", url, "Session: " + id + "\r\n").find(" 454 "), std::string::npos);
}

}  // namespace
