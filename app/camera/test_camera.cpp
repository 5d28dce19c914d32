/*
 * Runs the test camera's HTTP server on the loopback interface. Start binds the listener and
 * starts an accept thread. AcceptLoop wraps each connection in a TLS relay when a certificate is
 * loaded and gives it its own thread running Serve. Serve reads one request, applies any refusal
 * or login check, then streams multipart parts tick by tick with the chosen fault behaviours.
 * Client records, the request log and the stop flag are shared under lock_, and wake_ lets Stop
 * end every wait. ReapClients joins finished client threads, from the accept loop while idle and
 * from Stop for all of them.
 */
#include "app/camera/test_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/base64.h>
}

#include "platform/thread_name.h"

namespace {
// A request whose headers pass this size without a blank line is dropped.
constexpr size_t kMaxRequestBytes = 16384;

// "503" gets its usual reason phrase; a status with its own phrase stays as given.
std::string StatusLine(const std::string& status) {
  // "401" becomes "401 Unauthorized", "418" becomes "418 Error", and "503 Busy" is used as given.
  if (status.find(' ') != std::string::npos) return status;
  static const std::pair<const char*, const char*> kPhrases[] = {
      {"400", "Bad Request"}, {"401", "Unauthorized"},       {"403", "Forbidden"},
      {"404", "Not Found"},   {"500", "Internal Server Error"}, {"503", "Service Unavailable"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (status == code) return status + " " + phrase;
  return status + " Error";
}
}  // namespace

// A Digest login exists only when a Digest user was given; Serve then checks Digest and ignores
// the Basic credentials.
CTestCamera::CTestCamera(CTestCameraOptions options)
    : options_(std::move(options)),
      digest_(options_.digestUser.empty()
                  ? nullptr
                  : std::make_unique<CDigestLogin>(options_.digestUser, options_.digestPassword,
                                                   options_.digestAlgorithms, options_.digestNonceUses)) {}

CTestCamera::~CTestCamera() { Stop(); }

bool CTestCamera::Start() {
  // Set in advance so each early failure below reports the listen error, unless the certificate
  // step replaces it.
  startError_ = "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
  if (!options_.tlsCertFile.empty()) {
    std::string error;
    certificate_ = LoadServerCertificate(options_.tlsCertFile, options_.tlsKeyFile, error);
    if (!certificate_) {
      startError_ = "cannot read the TLS certificate: " + error;
      return false;
    }
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  const int yes = 1;
  // SO_REUSEADDR lets a restarted camera bind the same port while old connections are still in
  // TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options_.port);
  socklen_t len = sizeof addr;
  // getsockname reads back the port the kernel chose, which is how port 0 becomes a real port.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  startError_.clear();
  // Cleared before the thread starts, so AcceptLoop does not see a stop left from an earlier Stop.
  stopping_ = false;
  acceptThread_ = std::thread([this] {
    SetCurrentThreadName("camera-accept");
    AcceptLoop();
  });
  return true;
}

// Shutting the sockets down under the lock wakes client threads blocked in recv or send, and
// notify_all ends their WaitUntil calls. The accept thread is joined before reaping, so no client
// can be added after ReapClients(true) takes them all. When the destructor calls it again, it
// finds no clients and listener_ already -1.
void CTestCamera::Stop() {
  {
    std::lock_guard lk(lock_);
    stopping_ = true;
    for (auto& c : clients_) {
      shutdown(c->socket, SHUT_RDWR);
      if (c->relay) c->relay->Stop();
    }
  }
  wake_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  ReapClients(true);
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

std::string CTestCamera::Url(const std::string& path) const {
  return std::string(certificate_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<std::string> CTestCamera::Requests() const {
  std::lock_guard lk(lock_);
  return requests_;
}

void CTestCamera::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms timeout bounds how long a stop goes unseen and lets idle periods reap finished
    // clients.
    if (poll(&p, 1, 20) <= 0) {
      ReapClients(false);
      continue;
    }
    int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    const int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    std::unique_ptr<CTlsRelay> relay;
    if (certificate_) {
      // The client is served on the relay's plain end, exactly as over http.
      relay = CTlsRelay::Start(s, certificate_, s);
      if (!relay) continue;
    }
    std::lock_guard lk(lock_);
    // Checked under the lock Stop takes, so a connection accepted during shutdown is closed rather
    // than added after Stop has shut the others down.
    if (stopping_) {
      ::close(s);
      break;
    }
    ++connections_;
    auto client = std::make_unique<CClient>();
    client->socket = s;
    client->relay = std::move(relay);
    // The list holds unique_ptrs, so ref stays valid for the thread until ReapClients joins it.
    CClient& ref = *client;
    clients_.push_back(std::move(client));
    ref.thread = std::thread([this, &ref] {
      SetCurrentThreadName("camera-client");
      Serve(ref);
      // The camera's close is seen at once; the descriptor goes when the thread is reaped.
      shutdown(ref.socket, SHUT_RDWR);
      // Set last, so ReapClients joins only threads that have already left Serve.
      ref.done = true;
    });
  }
}

void CTestCamera::ReapClients(bool all) {
  // Finished clients are moved out under the lock and joined after it is released, because client
  // threads take lock_ themselves in ReadRequest and WaitUntil.
  std::list<std::unique_ptr<CClient>> finished;
  {
    std::lock_guard lk(lock_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
    c->relay.reset();
    ::close(c->socket);
  }
}

bool CTestCamera::WaitUntil(std::chrono::steady_clock::time_point when) {
  std::unique_lock lk(lock_);
  // True when the deadline passes and false as soon as stopping_ is set; a deadline already past
  // returns true at once unless a stop is pending.
  return !wake_.wait_until(lk, when, [this] { return stopping_.load(); });
}

std::shared_ptr<const std::vector<uint8_t>> CTestCamera::Body(CCameraPartSource& source, EPartKind kind,
                                                              uint32_t tick) {
  // Without --loop each call encodes afresh. With it, bodies are cached for all clients by kind
  // and by tick modulo loopTicks, so with --loop 50 tick 123 reuses the body made for tick 23.
  if (options_.loopTicks <= 0) return std::make_shared<const std::vector<uint8_t>>(source.Body(kind, tick));
  const auto key = std::make_pair(kind, tick % static_cast<uint32_t>(options_.loopTicks));
  {
    std::lock_guard lk(loopLock_);
    if (auto it = loopBodies_.find(key); it != loopBodies_.end()) return it->second;
  }
  // Made outside the lock; two clients at the same new tick both make it, once.
  auto body = std::make_shared<const std::vector<uint8_t>>(source.Body(kind, key.second));
  std::lock_guard lk(loopLock_);
  // try_emplace keeps whichever body was stored first, so racing clients end up sharing one
  // vector.
  return loopBodies_.try_emplace(key, std::move(body)).first->second;
}

bool CTestCamera::SendAll(int socket, const uint8_t* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; a zero
    // return also counts as failure.
    const ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CTestCamera::SendAll(int socket, const std::string& text) {
  return SendAll(socket, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool CTestCamera::ReadRequest(int socket, std::string& request) {
  char buffer[2048];
  // Reads until the blank line after the headers; bytes past it in the last read stay in request.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (request.size() > kMaxRequestBytes) return false;
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    request.append(buffer, static_cast<size_t>(n));
  }
  std::lock_guard lk(lock_);
  // Each complete request is logged for Requests(), including ones that are later refused.
  requests_.push_back(request);
  return true;
}

bool CTestCamera::Authorized(const std::string& request) const {
  if (options_.user.empty()) return true;
  const std::string credentials = options_.user + ":" + options_.password;
  std::string encoded(AV_BASE64_SIZE(credentials.size()), '\0');
  if (av_base64_encode(encoded.data(), static_cast<int>(encoded.size()),
                       reinterpret_cast<const uint8_t*>(credentials.data()), static_cast<int>(credentials.size())) ==
      nullptr)
    return false;
  encoded.resize(std::strlen(encoded.c_str()));
  // The header must match exactly in case and spacing and must follow a CR LF; for user a and
  // password b it looks for "Authorization: Basic YTpi".
  return request.find("\r\nAuthorization: Basic " + encoded + "\r\n") != std::string::npos;
}

void CTestCamera::Serve(CClient& client) {
  const int s = client.socket;
  std::string request;
  if (!ReadRequest(s, request)) return;
  // The checks run in a fixed order: a configured refusal wins over any login, Digest wins over
  // Basic, and never-answer applies only after the login has passed.
  if (!options_.refuse.empty()) {
    SendAll(s, "HTTP/1.0 " + StatusLine(options_.refuse) + "\r\nContent-Type: text/plain\r\n\r\nrefused\r\n");
    shutdown(s, SHUT_RDWR);
    return;
  }
  if (digest_) {
    const CDigestLogin::EVerdict login = digest_->Check(request);
    if (login != CDigestLogin::EVerdict::Accepted) {
      SendAll(s, "HTTP/1.0 401 Unauthorized\r\n" + digest_->Challenge(login == CDigestLogin::EVerdict::Stale) +
                     "Content-Type: text/plain\r\n\r\nlogin required\r\n");
      shutdown(s, SHUT_RDWR);
      return;
    }
  } else if (!Authorized(request)) {
    SendAll(s, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\n\r\n");
    shutdown(s, SHUT_RDWR);
    return;
  }
  if (options_.neverAnswer) {
    WaitUntil(std::chrono::steady_clock::time_point::max());
    return;
  }

  const std::string& le = options_.lineEnd;
  const std::string boundaryParameter =
      options_.quotedBoundary ? "boundary=\"" + options_.boundary + "\"; charset=binary" : "boundary=" + options_.boundary;
  std::string header = std::string(options_.http11 ? "HTTP/1.1" : "HTTP/1.0") + " 200" +
                       (options_.reason.empty() ? "" : " " + options_.reason) + le +
                       "Content-Type: multipart/x-mixed-replace; " + boundaryParameter + le +
                       "Cache-Control: no-cache" + le + le;
  const char* typeName = options_.compactHeaders ? "content-type:" : "Content-Type: ";
  const char* lengthName = options_.compactHeaders ? "content-length:" : "Content-Length: ";
  if (!SendAll(s, header)) return;

  // Each connection gets its own source, so its encoder and its ticks start from 0.
  CCameraPartSource source(options_.width, options_.height, options_.fps, options_.jpegQuality, options_.tint);
  // At 25 fps the period is 40000 microseconds.
  const auto period = std::chrono::microseconds(1000000 / (options_.fps > 0 ? options_.fps : 1));
  auto due = std::chrono::steady_clock::now();
  int sent = 0;
  for (uint32_t tick = 0;; ++tick) {
    struct Part {
      std::string type;
      std::shared_ptr<const std::vector<uint8_t>> body;
    };
    std::vector<Part> parts;
    // At tick 0 and every unknownEvery ticks after it, an unknown-type part goes out before the
    // mix parts.
    if (options_.unknownEvery > 0 && tick % static_cast<uint32_t>(options_.unknownEvery) == 0) {
      const std::string text = "unknown part " + std::to_string(tick);
      parts.push_back(
          {"application/x-unknown", std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end())});
    }
    const bool later = options_.laterMixFromTick >= 0 && tick >= static_cast<uint32_t>(options_.laterMixFromTick);
    for (EPartKind kind : later ? options_.laterMix : options_.mix)
      parts.push_back({MediaTypeOf(kind), Body(source, kind, tick)});

    for (const Part& part : parts) {
      const std::vector<uint8_t>& body = *part.body;
      std::string length = std::to_string(body.size());
      // sent counts whole parts across all ticks, unknown parts included, so these indices are
      // 0-based over the whole stream.
      if (sent == options_.negativeLengthAt) length = "-" + length;
      if (sent == options_.oversizedLengthAt) length = "999999999";
      std::string bytes = "--" + options_.boundary + le + typeName + part.type + le;
      if (!options_.noLength) bytes += lengthName + length + le;
      bytes += le;
      bytes.append(body.begin(), body.end());
      bytes += le;
      // With --close-after 3 and --close-mid-part, parts 0 to 2 go out whole, then half of part 3,
      // and the connection ends. Without --close-mid-part, the check below ends the connection
      // before part 3. --stall-after sends half a part and then waits until Stop.
      const bool cut = (options_.closeAfterParts > 0 && options_.closeMidPart && sent == options_.closeAfterParts) ||
                       sent == options_.stallAfterParts;
      if (cut) {
        SendAll(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() / 2);
        if (sent == options_.stallAfterParts) WaitUntil(std::chrono::steady_clock::time_point::max());
        return;
      }
      if (options_.closeAfterParts > 0 && sent == options_.closeAfterParts) return;
      if (!SendAll(s, bytes)) return;
      ++sent;
    }
    // Due times advance from the first one rather than from now, so slow sends add no drift; a
    // client that fell behind gets its next tick at once.
    due += period;
    if (!WaitUntil(due)) return;
  }
}
