/*
 * Puts TLS in front of a plain socket pair. Start makes the pair and a relay that owns the TCP
 * socket and the pair's far end, then starts Run on a thread. Run does the GIO server handshake on
 * a duplicate of the TCP descriptor. After that it copies decrypted client bytes to the pair,
 * while a second thread running CopyToClient encrypts the camera's bytes back. Both sockets are
 * shut down by EndBoth whenever either direction ends. That unblocks the other direction, and Stop
 * uses the same path.
 */
#include "app/camera/tls_relay.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/debug_log.h"
#include "platform/thread_name.h"

struct CServerCertificate {
  explicit CServerCertificate(GTlsCertificate* c) : certificate(c) {}
  // Holds the one GIO reference given at construction and drops it here, when the last shared
  // owner lets go.
  ~CServerCertificate() { g_object_unref(certificate); }
  CServerCertificate(const CServerCertificate&) = delete;
  CServerCertificate& operator=(const CServerCertificate&) = delete;
  GTlsCertificate* const certificate;
};

struct CTlsRelay::CGio {
  CGio() : cancellable(g_cancellable_new()) {}
  ~CGio() {
    if (tls != nullptr) g_object_unref(tls);
    if (connection != nullptr) g_object_unref(connection);
    if (socket != nullptr) g_object_unref(socket);
    // Each object the relay thread may have made is released, and the cancellable made by the
    // constructor always is.
    g_object_unref(cancellable);
  }
  GCancellable* cancellable;
  GSocket* socket = nullptr;
  GIOStream* connection = nullptr;
  GIOStream* tls = nullptr;
};

namespace {
constexpr size_t kChunkBytes = 16384;

// Repeats send until every byte is out, retrying on EINTR. MSG_NOSIGNAL turns a vanished peer into
// an error return instead of SIGPIPE.
bool SendAll(int socket, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

std::shared_ptr<const CServerCertificate> LoadServerCertificate(const std::string& certFile,
                                                                const std::string& keyFile, std::string& error) {
  GError* gerror = nullptr;
  // An empty keyFile makes GIO look for the key in the certificate's own file.
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_files(certFile.c_str(), (keyFile.empty() ? certFile : keyFile).c_str(), &gerror);
  if (certificate == nullptr) {
    error = gerror != nullptr ? gerror->message : "unreadable";
    g_clear_error(&gerror);
    return nullptr;
  }
  return std::make_shared<const CServerCertificate>(certificate);
}

std::unique_ptr<CTlsRelay> CTlsRelay::Start(int tcpSocket, std::shared_ptr<const CServerCertificate> certificate,
                                            int& plainSocket) {
  int pair[2];
  // Without a pair there is no relay, and the TCP socket is closed here as the header promises.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ::close(tcpSocket);
    return nullptr;
  }
  // The thread gets a raw pointer. That holds because the relay's destructor joins the thread
  // before the object goes away.
  std::unique_ptr<CTlsRelay> relay(new CTlsRelay(tcpSocket, pair[1], std::move(certificate)));
  try {
    relay->thread_ = std::thread([r = relay.get()] { r->Run(); });
  } catch (...) {
    DebugLog(ELogLevel::Error, "camera", "no TLS relay thread: %s", CurrentExceptionText());
    ::close(pair[0]);
    return nullptr;  // the destructor closes the rest
  }
  plainSocket = pair[0];
  return relay;
}

CTlsRelay::CTlsRelay(int tcpSocket, int relaySocket, std::shared_ptr<const CServerCertificate> certificate)
    : tcp_(tcpSocket), relay_(relaySocket), certificate_(std::move(certificate)), gio_(std::make_unique<CGio>()) {}

// Stop wakes any blocked handshake, read or recv, so the join can finish. The GIO objects are
// freed only after the threads that use them, and the descriptors are closed last.
CTlsRelay::~CTlsRelay() {
  Stop();
  if (thread_.joinable()) thread_.join();
  gio_.reset();
  ::close(relay_);
  ::close(tcp_);
}

void CTlsRelay::Stop() {
  g_cancellable_cancel(gio_->cancellable);
  EndBoth();
}

void CTlsRelay::EndBoth() {
  shutdown(tcp_, SHUT_RDWR);
  shutdown(relay_, SHUT_RDWR);
}

void CTlsRelay::Run() {
  SetCurrentThreadName("camera-tls");
  try {
    GError* error = nullptr;
    // The GSocket takes over the descriptor it is given, so it gets a duplicate. tcp_ stays the
    // relay's to close, and shutdown on tcp_ still reaches the same connection.
    const int copy = fcntl(tcp_, F_DUPFD_CLOEXEC, 0);
    gio_->socket = copy >= 0 ? g_socket_new_from_fd(copy, &error) : nullptr;
    if (gio_->socket == nullptr && copy >= 0) ::close(copy);
    if (gio_->socket != nullptr) {
      gio_->connection = G_IO_STREAM(g_socket_connection_factory_create_connection(gio_->socket));
      // No store: the camera asks for no client certificate, and a
      // connection made without one would load the system's.
      gio_->tls = G_IO_STREAM(g_initable_new(g_tls_backend_get_server_connection_type(g_tls_backend_get_default()),
                                             nullptr, &error, "base-io-stream", gio_->connection, "certificate",
                                             certificate_->certificate, "database", nullptr, nullptr));
    }
    // A handshake that fails, is cancelled or has no TLS stream shuts both sockets, so the camera
    // sees its client gone.
    if (gio_->tls == nullptr ||
        !g_tls_connection_handshake(G_TLS_CONNECTION(gio_->tls), gio_->cancellable, &error)) {
      // A client that refuses the certificate ends here, as it should.
      DebugLog(ELogLevel::Info, "camera", "TLS handshake failed: %s", error != nullptr ? error->message : "no TLS");
      g_clear_error(&error);
      EndBoth();
      return;
    }
    // The client-bound copy starts only after a successful handshake, so gio_->tls is set when
    // CopyToClient uses it.
    std::thread toClient([this] {
      SetCurrentThreadName("camera-tls-out");
      CopyToClient();
    });
    GInputStream* in = g_io_stream_get_input_stream(gio_->tls);
    char buffer[kChunkBytes];
    for (;;) {
      // 0 means the client ended; a negative value means an error or a cancellation by Stop.
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, gio_->cancellable, nullptr);
      if (n <= 0 || !SendAll(relay_, buffer, static_cast<size_t>(n))) break;
    }
    // Shutting relay_ makes CopyToClient's recv return, so the join cannot hang.
    EndBoth();
    toClient.join();
  } catch (...) {
    DebugLog(ELogLevel::Error, "camera", "TLS relay failed: %s", CurrentExceptionText());
    EndBoth();
  }
}

void CTlsRelay::CopyToClient() {
  GOutputStream* out = g_io_stream_get_output_stream(gio_->tls);
  char buffer[kChunkBytes];
  for (;;) {
    // 0 means the camera closed its end; EINTR is retried.
    const ssize_t n = recv(relay_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 ||
        !g_output_stream_write_all(out, buffer, static_cast<size_t>(n), nullptr, gio_->cancellable, nullptr))
      break;
  }
  // The camera closed (or the client went): the client sees the end now.
  EndBoth();
}
