#include "http/network_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "http/tls_channel.h"
#include "platform/camera_url.h"
#include "platform/debug_log.h"
#include "platform/thread_name.h"
#include "session/connection_status.h"

namespace {
// How often a pending connect looks at its stop request.
constexpr int kAbortPollMs = 10;

const char* ConnectFailure(int error) {
  switch (error) {
    case ECONNREFUSED:
      return StatusText::kConnectionRefused;
    case ETIMEDOUT:
      return StatusText::kTimedOut;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return StatusText::kHostUnreachable;
    default:
      return StatusText::kCannotConnect;
  }
}

void SetFailure(COpenFailure* failure, std::string text, EConnectFailure kind = EConnectFailure::Fault) {
  if (failure != nullptr) *failure = {std::move(text), kind};
}
}  // namespace

CNetworkConnection::CNetworkConnection(CNetworkConnectionNotify* notify) : notify_(notify) {}

CNetworkConnection::~CNetworkConnection() { Close(); }

bool CNetworkConnection::Initialize(uint32_t receiveBufferSize) {
  std::lock_guard lk(lock_);
  if (receiveBufferSize == 0 || receiveBufferSize > INT32_MAX) return false;
  receiveBuffer_.reset(new (std::nothrow) uint8_t[receiveBufferSize]);
  if (!receiveBuffer_) return false;
  receiveBufferSize_ = receiveBufferSize;
  return true;
}

std::string CNetworkConnection::EncodeBase64(const uint8_t* bytes, size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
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

std::string CNetworkConnection::DecodePercent(std::string_view text) { return PercentDecode(text); }

bool CNetworkConnection::SplitUrl(const std::string& url, CUrlParts& parts) {
  CCameraUrl camera;
  // A camera stream always has a path; a user without a password sends none.
  if (!ParseCameraUrl(url, camera) || camera.path.empty()) return false;
  // Refused rather than cut: a cut password would only fail later, unseen.
  if (camera.hasPassword && camera.user.size() + 1 + camera.password.size() > kMaxCredentialBytes) return false;
  parts.host = camera.host;
  // Any scheme is read as HTTP: its default port, whatever it names.
  parts.port = camera.portGiven ? camera.port : 80;
  parts.uri = camera.path;
  parts.requestLine = "GET " + parts.uri + " HTTP/1.0\r\n";
  parts.request = parts.requestLine + "\r\n";
  parts.hasCredentials = camera.hasPassword;
  parts.user = camera.hasPassword ? std::move(camera.user) : std::string();
  parts.password = std::move(camera.password);
  return true;
}

bool CNetworkConnection::SplitCameraUrl(const std::string& url, CUrlParts& parts) {
  if (!SplitUrl(url, parts)) return false;
  CCameraUrl camera;
  ParseCameraUrl(url, camera);
  parts.tls = camera.scheme == "https";
  if (parts.tls && !camera.portGiven) parts.port = camera.port;
  return true;
}

bool CNetworkConnection::LookupHost(const std::string& host, uint32_t& address) {
  if (host.empty() || host.find('\0') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

bool CNetworkConnection::ParseUrl(const std::string& url, CParsedUrl& parsed) {
  CUrlParts parts;
  if (!SplitCameraUrl(url, parts) || !LookupHost(parts.host, parsed.address)) return false;
  parsed.port = parts.port;
  parsed.request = std::move(parts.request);
  parsed.tls = parts.tls;
  parsed.host = std::move(parts.host);
  return true;
}

bool CNetworkConnection::Open(const CParsedUrl& target, uint32_t connectTimeoutMs, std::stop_token stop,
                              COpenFailure* failure) {
  std::lock_guard lk(lock_);
  SetFailure(failure, StatusText::kCannotConnect);
  if (!receiveBuffer_) return false;
  if (socket_ >= 0) CloseLocked();

  // The socket's receive buffer stays at the system's size: it sets the TCP
  // window, and a small one caps the rate of a camera far away.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  if (!Connect(target, connectTimeoutMs, stop, failure) ||
      (target.tls && !StartTls(target, connectTimeoutMs, stop, failure))) {
    CloseSocket();
    return false;
  }

  running_ = true;
  try {
    receiveThread_ = std::thread(&CNetworkConnection::ReceiveLoop, this, socket_, tls_.get());
  } catch (...) {
    DebugLog(ELogLevel::Error, "http", "no connection thread: %s", CurrentExceptionText());
    running_ = false;
    shutdown(socket_, SHUT_RDWR);
    tls_.reset();
    CloseSocket();
    return false;
  }

  const bool sent = tls_ ? tls_->Write(target.request)
                         : send(socket_, target.request.data(), target.request.size(), MSG_NOSIGNAL) >= 0;
  if (!sent) {
    SetFailure(failure, StatusText::kConnectionLost);
    return false;
  }
  return true;
}

// Non-blocking connect watched by poll: the time limit holds, a stop request
// ends the wait early, and no helper thread outlives the call.
bool CNetworkConnection::Connect(const CParsedUrl& target, uint32_t connectTimeoutMs, std::stop_token stop,
                                 COpenFailure* failure) {
  const int flags = fcntl(socket_, F_GETFL);
  if (flags < 0 || fcntl(socket_, F_SETFL, flags | O_NONBLOCK) != 0) return false;

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = target.address;
  remote.sin_port = htons(target.port);
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) {
      SetFailure(failure, ConnectFailure(errno));
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    for (;;) {
      if (stop.stop_requested()) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        SetFailure(failure, StatusText::kTimedOut);
        return false;
      }
      pollfd p{socket_, POLLOUT, 0};
      const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, kAbortPollMs)));
      if (r < 0 && errno != EINTR) return false;
      if (r > 0) break;
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
    if (error != 0) {
      SetFailure(failure, ConnectFailure(error));
      return false;
    }
  }
  return fcntl(socket_, F_SETFL, flags) == 0;
}

// A refused certificate is the camera's answer, not a network fault: it
// waits the long pauses like any other refusal.
bool CNetworkConnection::StartTls(const CParsedUrl& target, uint32_t timeoutMs, std::stop_token stop,
                                  COpenFailure* failure) {
  auto tls = std::make_unique<CTlsChannel>(target.host, target.port, target.certificatePin);
  CTlsChannel::CFailure why;
  if (!tls->Handshake(socket_, timeoutMs, stop, why)) {
    SetFailure(failure, why.reason, why.refused ? EConnectFailure::Refusal : EConnectFailure::Fault);
    // Shut down first, so that letting go of the channel never waits to
    // send its close_notify.
    shutdown(socket_, SHUT_RDWR);
    return false;
  }
  tls_ = std::move(tls);
  return true;
}

void CNetworkConnection::ReceiveLoop(int socket, CTlsChannel* tls) {
  SetCurrentThreadName("tavrel-httprecv");
  uint8_t* const buffer = receiveBuffer_.get();
  const size_t size = receiveBufferSize_;
  while (running_) {
    const ssize_t n = tls != nullptr ? tls->Read(buffer, size) : recv(socket, buffer, size, 0);
    if (n > 0) {
      notify_->OnData(buffer, static_cast<int32_t>(n));
      continue;
    }
    if (n < 0 && tls == nullptr && errno == EINTR) continue;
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
  std::lock_guard lk(lock_);
  return CloseLocked();
}

bool CNetworkConnection::CloseLocked() {
  try {
    if (tls_) tls_->Cancel();
    if (socket_ >= 0) {
      // Ends a receive in progress; the descriptor is closed only after the
      // thread has ended, so it can never receive on a reused number.
      shutdown(socket_, SHUT_RDWR);
    }
    running_ = false;
    if (receiveThread_.joinable()) receiveThread_.join();
    tls_.reset();
    CloseSocket();
    return true;
  } catch (...) {
    DebugLog(ELogLevel::Error, "http", "disconnect failed: %s", CurrentExceptionText());
    return false;
  }
}
