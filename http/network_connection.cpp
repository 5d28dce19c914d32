#include "http/network_connection.h"

#include "http/decimal_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

namespace {
// How often a pending connect looks at its abort flag.
constexpr int kAbortPollMs = 10;

// Decimal number after optional white space and sign; no digits give 0.
// Saturates instead of overflowing.
}  // namespace

CNetworkConnection::CNetworkConnection(CNetworkConnectionNotify* notify) : notify_(notify) {}

CNetworkConnection::~CNetworkConnection() { Close(); }

bool CNetworkConnection::Initialize(uint32_t receiveBufferSize) {
  CAutoLock lk(lock_);
  if (receiveBufferSize == 0 || receiveBufferSize > INT32_MAX) return false;
  receiveBuffer_.reset(new (std::nothrow) uint8_t[receiveBufferSize]);
  if (!receiveBuffer_) return false;
  receiveBufferSize_ = receiveBufferSize;
  return true;
}

std::string CNetworkConnection::EncodeBase64(const uint8_t* bytes, size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(count / 3 * 4 + count / 57 * 2 + 4);
  size_t i = 0;
  int groups = 0;
  for (; i + 3 <= count; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
    if (++groups == 19) {
      out += "\r\n";
      groups = 0;
    }
  }
  const size_t rest = count - i;
  if (rest > 0) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool CNetworkConnection::SplitUrl(const std::string& url, CUrlParts& parts) {
  std::string s = url;
  if (const size_t scheme = s.find("//"); scheme != std::string::npos) s = s.substr(scheme + 2);

  const size_t q = s.find('/');
  if (q == std::string::npos || q < 6) return false;
  std::string authority = s.substr(0, q);
  const std::string path = s.substr(q + 1);

  std::string credentials;
  if (const size_t at = authority.find('@'); at != std::string::npos) {
    const std::string userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (userinfo.find(':') != std::string::npos) {
      // Refused rather than cut: a cut password would only fail later, unseen.
      if (userinfo.size() > kMaxCredentialBytes) return false;
      credentials = EncodeBase64(reinterpret_cast<const uint8_t*>(userinfo.data()), userinfo.size());
    }
  }

  uint16_t port = 80;
  if (const size_t k = authority.find(':'); k != std::string::npos) {
    if (k < 7) return false;
    const long long value = ReadDecimal(authority.substr(k + 1));
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    authority.resize(k);
  }

  parts.host = authority;
  parts.port = port;
  parts.request = "GET /" + path + " HTTP/1.0\r\n";
  if (!credentials.empty()) parts.request += "Authorization: Basic " + credentials + "\r\n";
  parts.request += "\r\n";
  return true;
}

bool CNetworkConnection::ParseUrl(const std::string& url, CParsedUrl& parsed) {
  CUrlParts parts;
  if (!SplitUrl(url, parts)) return false;
  if (parts.host.find('\0') != std::string::npos) return false;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(parts.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  parsed.address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  parsed.port = parts.port;
  parsed.request = std::move(parts.request);
  return true;
}

bool CNetworkConnection::Open(const std::string& url, uint32_t connectTimeoutMs, const std::atomic<bool>* abort) {
  CAutoLock lk(lock_);
  if (!receiveBuffer_) return false;
  CParsedUrl target;
  if (!ParseUrl(url, target)) return false;
  if (socket_ >= 0) Close();

  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  const int size = static_cast<int>(receiveBufferSize_);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
      bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      !Connect(target, connectTimeoutMs, abort)) {
    CloseSocket();
    return false;
  }

  running_ = true;
  try {
    receiveThread_ = std::thread(&CNetworkConnection::ReceiveLoop, this, socket_);
  } catch (...) {
    running_ = false;
    CloseSocket();
    return false;
  }

  const ssize_t sent = send(socket_, target.request.data(), target.request.size(), MSG_NOSIGNAL);
  return sent >= 0;
}

// Non-blocking connect watched by poll: the time limit holds, an abort ends
// the wait early, and no helper thread outlives the call.
bool CNetworkConnection::Connect(const CParsedUrl& target, uint32_t connectTimeoutMs,
                                 const std::atomic<bool>* abort) {
  const int flags = fcntl(socket_, F_GETFL);
  if (flags < 0 || fcntl(socket_, F_SETFL, flags | O_NONBLOCK) != 0) return false;

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = target.address;
  remote.sin_port = htons(target.port);
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    for (;;) {
      if (abort != nullptr && abort->load()) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{socket_, POLLOUT, 0};
      const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, kAbortPollMs)));
      if (r < 0 && errno != EINTR) return false;
      if (r > 0) break;
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
  }
  return fcntl(socket_, F_SETFL, flags) == 0;
}

void CNetworkConnection::ReceiveLoop(int socket) {
  uint8_t* const buffer = receiveBuffer_.get();
  const size_t size = receiveBufferSize_;
  while (running_) {
    const ssize_t n = recv(socket, buffer, size, 0);
    if (n > 0) {
      notify_->OnData(buffer, static_cast<int32_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // 0 bytes: the camera closed the connection; treated like an error so
    // that the connection gets replaced.
    break;
  }
  notify_->OnClosed();
}

void CNetworkConnection::CloseSocket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool CNetworkConnection::Close() {
  CAutoLock lk(lock_);
  try {
    if (socket_ >= 0) {
      // Ends a receive in progress; the descriptor is closed only after the
      // thread has ended, so it can never receive on a reused number.
      shutdown(socket_, SHUT_RDWR);
    }
    running_ = false;
    if (receiveThread_.joinable()) receiveThread_.join();
    CloseSocket();
    return true;
  } catch (...) {
    return false;
  }
}
