#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "http/ip_camera_receive.h"
#include "http/network_connection.h"
#include "http_test_util.h"

namespace {
using namespace http_test;
using namespace std::chrono_literals;

// Records what a connection delivers.
class ChunkRecorder : public CNetworkConnectionNotify {
 public:
  void OnData(const uint8_t* bytes, int32_t count) override {
    {
      std::lock_guard lk(lock_);
      data_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
      maxChunk_ = std::max(maxChunk_, count);
    }
    // A busy consumer: the receive thread waits here until released.
    std::unique_lock lk(holdLock_);
    held_.wait(lk, [&] { return !hold_; });
  }
  void OnClosed() override { ++closed_; }

  std::string Data() {
    std::lock_guard lk(lock_);
    return data_;
  }
  int32_t MaxChunk() {
    std::lock_guard lk(lock_);
    return maxChunk_;
  }
  void Hold(bool hold) {
    {
      std::lock_guard lk(holdLock_);
      hold_ = hold;
    }
    held_.notify_all();
  }
  std::atomic<int> closed_{0};

 private:
  std::mutex lock_;
  std::string data_;
  int32_t maxChunk_ = 0;
  std::mutex holdLock_;
  std::condition_variable held_;
  bool hold_ = false;
};

// Stands in for the stream client above the transport: "PART" in a chunk
// counts as a complete part, "NO:<reason>\n" as the camera's refusal.
class AnswerRecorder : public CIPCameraReceiveNotify {
 public:
  CAnswerVerdict OnData(const uint8_t* bytes, int32_t count) override {
    const std::string chunk(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    {
      std::lock_guard lk(lock_);
      data_ += chunk;
    }
    if (throwOnce_.exchange(false)) throw std::runtime_error("sink failed");
    CAnswerVerdict v;
    if (const size_t no = chunk.find("NO:"); no != std::string::npos) {
      v.kind = CAnswerVerdict::Refused;
      v.reason = chunk.substr(no + 3, chunk.find('\n', no) - no - 3);
    } else if (chunk.find("PART") != std::string::npos) {
      v.kind = CAnswerVerdict::Media;
    }
    return v;
  }
  void OnReconnect() override { ++connections_; }

  std::string Data() {
    std::lock_guard lk(lock_);
    return data_;
  }
  std::atomic<int> connections_{0};
  std::atomic<bool> throwOnce_{false};

 private:
  std::mutex lock_;
  std::string data_;
};

void Send(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

CParsedUrl Target(const std::string& url) {
  CParsedUrl target;
  EXPECT_TRUE(CNetworkConnection::ParseUrl(url, target)) << url;
  return target;
}

TEST(NetworkConnection, SendsTheRequestAndDeliversChunksUntilTheCameraCloses) {
  Listener camera;
  ASSERT_TRUE(camera.Ok());
  ChunkRecorder rec;
  CNetworkConnection connection(&rec);
  ASSERT_TRUE(connection.Initialize(10000));
  ASSERT_TRUE(connection.Open(Target("http://u:p@127.0.0.1:" + std::to_string(camera.Port()) + "/video?x=1"), 2000));
  const int fd = camera.Accept();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadRequest(fd), "GET /video?x=1 HTTP/1.0\r\n\r\n");

  std::string payload;
  for (int i = 0; i < 30000; ++i) payload += static_cast<char>('a' + i % 26);
  Send(fd, payload);
  ::close(fd);
  // A closed connection ends the receive loop, so the camera's close is noticed.
  ASSERT_TRUE(WaitUntil([&] { return rec.closed_ == 1; }, 2000ms));
  EXPECT_EQ(rec.Data(), payload);
  EXPECT_LE(rec.MaxChunk(), 10000);
  EXPECT_TRUE(connection.Close());
  EXPECT_EQ(rec.closed_, 1);
}

TEST(NetworkConnection, OpenSaysWhyItFails) {
  Listener full(0);
  full.FillBacklog();
  Listener refusing;
  const std::string refusedUrl = refusing.Url();
  refusing.Close();

  ChunkRecorder rec;
  CNetworkConnection connection(&rec);
  ASSERT_TRUE(connection.Initialize(10000));
  COpenFailure failure;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.Open(Target(full.Url()), 300, {}, &failure));
  EXPECT_GE(MsSince(start), 280);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_EQ(failure.reason, "timed out");

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.Open(Target(refusedUrl), 3000, {}, &failure));
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(failure.reason, "connection refused");

  // A stop request ends a pending connect at once.
  std::stop_source stop;
  auto pending = std::async(std::launch::async, [&] { return connection.Open(Target(full.Url()), 5000, stop.get_token()); });
  std::this_thread::sleep_for(100ms);
  start = std::chrono::steady_clock::now();
  stop.request_stop();
  EXPECT_FALSE(pending.get());
  EXPECT_LT(MsSince(start), 500);
  EXPECT_EQ(rec.closed_, 0);  // no receive loop ever ran
}

// The socket's receive buffer sets the TCP window: while the consumer is
// busy, a camera can have that much on its way. A 10000-byte buffer held it
// to about 20 KB, which caps a camera 50 ms away at a few hundred KB/s.
TEST(NetworkConnection, TheSocketKeepsTheSystemsReceiveWindow) {
  Listener camera;
  ChunkRecorder rec;
  rec.Hold(true);
  CNetworkConnection connection(&rec);
  ASSERT_TRUE(connection.Initialize(10000));
  ASSERT_TRUE(connection.Open(Target(camera.Url()), 2000));
  const int fd = camera.Accept();
  ASSERT_GE(fd, 0);
  ReadRequest(fd);
  // A small send buffer on the camera's side, so that what is in flight is
  // mostly what the receiver's window admits.
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Send(fd, "x");  // the receive thread takes it and is then held
  ASSERT_TRUE(WaitUntil([&] { return rec.Data().size() == 1; }, 2000ms));
  const std::string block(4096, 'y');
  size_t sent = 0;
  auto progress = std::chrono::steady_clock::now();
  while (MsSince(progress) < 300 && sent < 4000000) {
    const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      progress = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_GT(sent, 100000u) << "bytes in flight while the receiver was busy";
  rec.Hold(false);
  ::close(fd);
  connection.Close();
}

TEST(IPCameraReceive, StartReturnsAtOnceAndKeepsTryingUntilTheCameraIsBack) {
  Listener probe;
  const uint16_t port = probe.Port();
  probe.Close();  // nobody listens: every connect is refused
  AnswerRecorder rec;
  StatusLog log;
  CIPCameraReceive receive("http://user:secret@127.0.0.1:" + std::to_string(port) + "/v?audio", {}, &rec,
                           &log.status);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(receive.Start());
  EXPECT_LT(MsSince(start), 100);
  // The pauses grow: 0.1, 0.2, 0.4, 0.8 s ...
  ASSERT_TRUE(WaitUntil([&] { return log.Count("connection refused, retrying in 0.8 s") > 0; }, 5000ms)) << log.All();
  for (const char* pause : {"0.1", "0.2", "0.4"})
    EXPECT_EQ(log.Count(std::string("connection refused, retrying in ") + pause + " s"), 1u) << log.All();

  // The camera comes back on its port and is found within the longest pause.
  Listener camera(16, port);
  ASSERT_TRUE(camera.Ok());
  const int fd = camera.Accept(3000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadRequest(fd), "GET /v?audio HTTP/1.0\r\n\r\n") << "no credentials before the camera asks";
  rec.throwOnce_ = true;  // a failing consumer does not end the stream
  Send(fd, "lost chunk");
  ASSERT_TRUE(WaitUntil([&] { return rec.Data() == "lost chunk"; }, 2000ms));
  Send(fd, "PART one");
  ASSERT_TRUE(WaitUntil([&] { return log.Texts().back() == "playing"; }, 2000ms)) << log.All();

  // A part arrived, so the next loss starts from the shortest pause again.
  ::close(fd);
  const int again = camera.Accept(2000);
  ASSERT_GE(again, 0);
  EXPECT_EQ(log.Count("connection lost, retrying in 0.1 s"), 1u) << log.All();
  receive.Stop();
  ::close(again);
  // One connection at a time, each announced before it opens.
  EXPECT_EQ(static_cast<size_t>(rec.connections_.load()), log.Count("connecting"));
  for (const auto& text : log.Texts()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(IPCameraReceive, ARefusalWaitsTheLongPause) {
  Listener camera;
  AnswerRecorder rec;
  StatusLog log;
  CIPCameraReceive receive(camera.Url(), {}, &rec, &log.status);
  ASSERT_TRUE(receive.Start());
  std::chrono::steady_clock::time_point refused;
  for (const char* pause : {"1", "2"}) {
    const int fd = camera.Accept(4000);
    ASSERT_GE(fd, 0);
    if (pause[0] == '2') {
      EXPECT_GE(MsSince(refused), 950) << "a refusal is not tried again before its pause";
    }
    ReadRequest(fd);
    Send(fd, "NO:401 Unauthorized\nmore text that is not read");
    refused = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return log.Count(std::string("401 Unauthorized, retrying in ") + pause + " s") == 1; },
                          2000ms))
        << log.All();
    ::close(fd);
  }
  receive.Stop();
  EXPECT_EQ(log.Count("playing"), 0u);
}

// A stall is a time without a whole part: bytes that never make one (parts
// too large to keep, say) do not keep a connection alive.
TEST(IPCameraReceive, AConnectionWithoutPartsIsReplacedAfterTheStallTimeout) {
  enum class EKind { StallsAfterAPart, NeverAnswers, BytesButNoPart };
  for (const EKind kind : {EKind::StallsAfterAPart, EKind::NeverAnswers, EKind::BytesButNoPart}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Listener camera;
    AnswerRecorder rec;
    StatusLog log;
    CTransportSettings settings;
    settings.stallTimeoutMs = 300;
    CIPCameraReceive receive(camera.Url(), settings, &rec, &log.status);
    ASSERT_TRUE(receive.Start());
    const int fd = camera.Accept();
    ASSERT_GE(fd, 0);
    ReadRequest(fd);
    if (kind == EKind::StallsAfterAPart) Send(fd, "PART");
    const auto silent = std::chrono::steady_clock::now();
    std::atomic<bool> replaced{false};
    std::thread trickle([&] {
      // A byte every 50 ms, until the connection is given up.
      while (kind == EKind::BytesButNoPart && !replaced && send(fd, "x", 1, MSG_NOSIGNAL) == 1)
        std::this_thread::sleep_for(50ms);
    });
    const int next = camera.Accept(3000);
    replaced = true;
    trickle.join();
    ASSERT_GE(next, 0);
    EXPECT_GE(MsSince(silent), 280);
    EXPECT_EQ(log.Count("stalled, retrying in 0.1 s"), 1u) << log.All();
    EXPECT_EQ(log.Count("playing"), kind == EKind::StallsAfterAPart ? 1u : 0u);
    receive.Stop();
    ::close(fd);
    ::close(next);
  }
}

TEST(IPCameraReceive, StopIsPromptInEveryState) {
  struct Case {
    const char* what;
    std::function<void(CTransportSettings&)> set;
    std::string url;
    std::function<bool(StatusLog&)> reached;
  };
  Listener closed;
  const std::string refusedUrl = closed.Url();
  closed.Close();
  Listener full(0);
  full.FillBacklog();
  Listener silent;
  const Case cases[] = {
      {"during a pause", [](CTransportSettings& s) { s.faults = {5000, 5000}; }, refusedUrl,
       [](StatusLog& log) { return log.Count("connection refused, retrying in 5 s") > 0; }},
      {"during a connect", [](CTransportSettings&) {}, full.Url(),
       [](StatusLog& log) { return log.Count("connecting") > 0; }},
      {"during a slow lookup",
       [](CTransportSettings& s) {
         s.lookup = [](const std::string&, uint32_t&) {
           std::this_thread::sleep_for(3s);
           return false;
         };
       },
       "http://slow-camera:81/v", [](StatusLog& log) { return log.Count("connecting") > 0; }},
      {"on a silent connection", [](CTransportSettings&) {}, silent.Url(),
       [](StatusLog& log) { return log.Count("connecting") > 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerRecorder rec;
    StatusLog log;
    CTransportSettings settings;
    c.set(settings);
    CIPCameraReceive receive(c.url, settings, &rec, &log.status);
    ASSERT_TRUE(receive.Start());
    ASSERT_TRUE(WaitUntil([&] { return c.reached(log); }, 3000ms)) << log.All();
    std::this_thread::sleep_for(100ms);
    const auto stop = std::chrono::steady_clock::now();
    receive.Stop();
    EXPECT_LT(MsSince(stop), 500);
  }
}

TEST(IPCameraReceive, AHostThatCannotBeFoundIsLookedUpAgain) {
  AnswerRecorder rec;
  StatusLog log;
  CTransportSettings settings;
  auto lookups = std::make_shared<std::atomic<int>>(0);
  settings.lookup = [lookups](const std::string& host, uint32_t&) {
    ++*lookups;
    return host != "nvr";
  };
  CIPCameraReceive receive("http://nvr/x", settings, &rec, &log.status);
  ASSERT_TRUE(receive.Start());
  ASSERT_TRUE(WaitUntil([&] { return log.Count("host not found, retrying in 0.2 s") > 0; }, 3000ms)) << log.All();
  receive.Stop();
  EXPECT_GE(lookups->load(), 2);
  EXPECT_EQ(rec.connections_, 0);

  // A URL that names no camera at all is refused at once.
  CIPCameraReceive bad("http://camera-without-path", {}, &rec, &log.status);
  EXPECT_FALSE(bad.Start());
  EXPECT_EQ(log.Texts().back(), "bad URL");
}

TEST(IPCameraReceive, StartAndStopFromSeveralThreadsLeaveNothingRunning) {
  // A camera that drops every connection at once keeps the reconnects busy.
  Listener camera;
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    while (!done) {
      const int fd = camera.Accept(50);
      if (fd >= 0) ::close(fd);
    }
  });
  for (int i = 0; i < 20; ++i) {
    AnswerRecorder rec;
    auto receive = std::make_unique<CIPCameraReceive>(camera.Url(), CTransportSettings{}, &rec, nullptr);
    std::thread starter([&] { receive->Start(); });
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
      receive->Stop();
    });
    starter.join();
    stopper.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 11 % 150));
    receive.reset();  // stops whatever the race left running
  }
  done = true;
  dropper.join();
  // After the last stop nobody connects any more.
  EXPECT_LT(camera.Accept(300), 0);
}

}  // namespace
