#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/connection_status.h"
#include "session/data_sink.h"
#include "session/frame_queue.h"
#include "session/stream_receiver.h"

namespace http_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct ReceivedFrame {
  std::string mediaType;
  int64_t timestamp = -1;
  Bytes data;
  bool discontinuity = false;  // the first frame of its queue after a new connection
  bool operator==(const ReceivedFrame&) const = default;
};

// The session's side of a receiver: the two queues with one reader each and
// the five HTTP sinks, all real.
class SessionQueues {
 public:
  explicit SessionQueues(size_t capacity = 2000) : video_(capacity), audio_(capacity) {
    videoReader_ = video_.AttachReader();
    audioReader_ = audio_.AttachReader();
    for (const char* type : {"image/jpeg", "image/x-raw"}) AddSink(type, &video_);
    for (const char* type : {"audio/pcma", "audio/pcmu", "audio/raw"}) AddSink(type, &audio_);
  }

  CReceiverParams Params(const std::string& url, uint32_t frameBufferSize = 5000000,
                         CConnectionStatus* status = nullptr) const {
    CReceiverParams p;
    p.url = url;
    p.status = status;
    p.useTcp = true;
    p.frameBufferSize = frameBufferSize;
    for (const auto& [type, sink] : sinks_) p.sinks[type] = sink.get();
    return p;
  }

  // Frames taken so far from each queue, in arrival order.
  std::vector<ReceivedFrame>& Video() { return Drain(videoReader_, video); }
  std::vector<ReceivedFrame>& Audio() { return Drain(audioReader_, audio); }

  // Waits until the video and audio queues together have given at least n frames.
  bool WaitForFrames(size_t videoCount, size_t audioCount, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Video().size() >= videoCount && Audio().size() >= audioCount) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::vector<ReceivedFrame> video, audio;

 private:
  void AddSink(const char* type, CFrameQueue* queue) { sinks_[type] = std::make_unique<CDataSink>(queue); }
  static std::vector<ReceivedFrame>& Drain(CFrameQueueReader* reader, std::vector<ReceivedFrame>& into) {
    while (reader->Count() > 0) {
      CFramePtr f = reader->PopFrame();
      if (!f) break;
      into.push_back({f->MediaType(), f->Timestamp(), Bytes(f->Data(), f->Data() + f->Size()), f->Discontinuity()});
    }
    return into;
  }

  CFrameQueue video_, audio_;
  CFrameQueueReader* videoReader_;
  CFrameQueueReader* audioReader_;
  std::map<std::string, std::unique_ptr<CDataSink>> sinks_;
};

// A plain listening socket on 127.0.0.1 for faults a camera cannot show.
class Listener {
 public:
  explicit Listener(int backlog = 16, uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, backlog) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    for (int c : fillers_) ::close(c);
    Close();
  }
  bool Ok() const { return ok_; }
  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path = "video") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // A connection, or -1 when none arrives within the limit.
  int Accept(int limitMs = 2000) {
    timeval tv{limitMs / 1000, (limitMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // With a backlog of 0, one unaccepted connection fills the queue: further
  // connects then stay pending, as with a camera that never accepts.
  void FillBacklog() {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(c);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// Reads until the request's blank line (or the limit).
inline std::string ReadRequest(int fd, int limitMs = 2000) {
  timeval tv{limitMs / 1000, (limitMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string r;
  char buf[1024];
  while (r.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  return r;
}

// Every text a receiver reported, in order.
class StatusLog {
 public:
  StatusLog() {
    status.SetObserver([this] {
      const std::string text = status.Text();
      std::lock_guard lk(lock_);
      texts_.push_back(text);
    });
  }
  std::vector<std::string> Texts() {
    std::lock_guard lk(lock_);
    return texts_;
  }
  // How many texts so far begin with prefix.
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& t : Texts()) n += t.starts_with(prefix);
    return n;
  }
  std::string All() {
    std::string all;
    for (const auto& t : Texts()) all += "[" + t + "] ";
    return all;
  }
  CConnectionStatus status;

 private:
  std::mutex lock_;
  std::vector<std::string> texts_;
};

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline long long MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace http_test
