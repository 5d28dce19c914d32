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

// Records what a connection or the supervisor reports.
class Recorder : public CNetworkConnectionNotify, public CIPCameraReceiveNotify {
 public:
  void OnData(const uint8_t* bytes, int32_t count) override {
    std::lock_guard lk(lock_);
    data_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    maxChunk_ = std::max(maxChunk_, count);
    if (throwOnce_.exchange(false)) throw std::runtime_error("sink failed");
  }
  void OnClosed() override { ++closed_; }
  void OnReconnect() override { ++reconnects_; }

  std::string Data() {
    std::lock_guard lk(lock_);
    return data_;
  }
  int32_t MaxChunk() {
    std::lock_guard lk(lock_);
    return maxChunk_;
  }
  std::atomic<int> closed_{0};
  std::atomic<int> reconnects_{0};
  std::atomic<bool> throwOnce_{false};

 private:
  std::mutex lock_;
  std::string data_;
  int32_t maxChunk_ = 0;
};

void Send(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

TEST(NetworkConnection, SendsTheRequestAndDeliversChunksUntilTheCameraCloses) {
  Listener camera;
  ASSERT_TRUE(camera.Ok());
  Recorder rec;
  CNetworkConnection connection(&rec);
  ASSERT_TRUE(connection.Initialize(10000));
  ASSERT_TRUE(connection.Open("http://u:p@127.0.0.1:" + std::to_string(camera.Port()) + "/video?x=1", 2000));
  const int fd = camera.Accept();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadRequest(fd), "GET /video?x=1 HTTP/1.0\r\nAuthorization: Basic dTpw\r\n\r\n");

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

TEST(NetworkConnection, OpenFailsForACameraThatNeverAcceptsOrRefuses) {
  Listener full(0);
  full.FillBacklog();
  Listener refusing;
  const std::string refusedUrl = refusing.Url();
  refusing.Close();

  Recorder rec;
  CNetworkConnection connection(&rec);
  ASSERT_TRUE(connection.Initialize(10000));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.Open(full.Url(), 300));
  EXPECT_GE(MsSince(start), 280);
  EXPECT_LT(MsSince(start), 3000);

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.Open(refusedUrl, 3000));
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_FALSE(connection.Open("http://cam12/v", 3000));
  EXPECT_EQ(rec.closed_, 0);  // no receive loop ever ran
}

TEST(IPCameraReceive, ReplacesALostConnectionOnceAndGivesUpAfterAFailedAttempt) {
  Listener camera;
  ASSERT_TRUE(camera.Ok());
  const uint16_t port = camera.Port();
  Recorder rec;
  CIPCameraReceive receive(camera.Url("v?audio"), 10000, 2000, &rec);
  ASSERT_TRUE(receive.Start());

  const int first = camera.Accept();
  ASSERT_GE(first, 0);
  EXPECT_EQ(ReadRequest(first), "GET /v?audio HTTP/1.0\r\n\r\n");
  rec.throwOnce_ = true;  // a failing consumer does not end the stream
  Send(first, "one");
  ASSERT_TRUE(WaitUntil([&] { return rec.Data() == "one"; }, 2000ms));
  ::close(first);
  const auto lost = std::chrono::steady_clock::now();

  const int second = camera.Accept();
  ASSERT_GE(second, 0);
  EXPECT_LT(MsSince(lost), 1000);  // the 100 ms timer, with room for a loaded machine
  EXPECT_EQ(rec.reconnects_, 1);
  EXPECT_EQ(ReadRequest(second), "GET /v?audio HTTP/1.0\r\n\r\n");
  Send(second, "two");
  ASSERT_TRUE(WaitUntil([&] { return rec.Data() == "onetwo"; }, 2000ms));

  // The camera goes away altogether: one attempt is refused, then no more.
  camera.Close();
  ::close(second);
  ASSERT_TRUE(WaitUntil([&] { return rec.reconnects_ == 2; }, 2000ms));
  Listener back(16, port);
  ASSERT_TRUE(back.Ok());
  EXPECT_LT(back.Accept(500), 0);
  receive.Stop();
}

TEST(IPCameraReceive, StopEndsAPendingConnectPromptly) {
  // During Start on another thread, and during the timer's reconnect.
  {
    Listener full(0);
    full.FillBacklog();
    Recorder rec;
    CIPCameraReceive receive(full.Url(), 10000, 5000, &rec);
    auto started = std::async(std::launch::async, [&] { return receive.Start(); });
    std::this_thread::sleep_for(100ms);
    const auto stop = std::chrono::steady_clock::now();
    receive.Stop();
    EXPECT_LT(MsSince(stop), 1000);
    EXPECT_FALSE(started.get());
  }
  {
    Listener camera(0);
    Recorder rec;
    CIPCameraReceive receive(camera.Url(), 10000, 5000, &rec);
    ASSERT_TRUE(receive.Start());
    const int first = camera.Accept();
    ASSERT_GE(first, 0);
    camera.FillBacklog();
    ::close(first);
    ASSERT_TRUE(WaitUntil([&] { return rec.reconnects_ == 1; }, 2000ms));
    std::this_thread::sleep_for(50ms);
    const auto stop = std::chrono::steady_clock::now();
    receive.Stop();
    EXPECT_LT(MsSince(stop), 1000);
  }
}

TEST(IPCameraReceive, DestroyingItWhileReconnectsRunIsSafe) {
  // A camera that drops every connection at once keeps the timer busy.
  Listener camera;
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    while (!done) {
      const int fd = camera.Accept(50);
      if (fd >= 0) ::close(fd);
    }
  });
  for (int i = 0; i < 20; ++i) {
    Recorder rec;
    auto receive = std::make_unique<CIPCameraReceive>(camera.Url(), 10000, 2000, &rec);
    receive->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 11 % 150));
    receive.reset();
  }
  done = true;
  dropper.join();
}

}  // namespace
