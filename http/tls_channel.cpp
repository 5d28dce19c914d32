/*
 * Runs TLS over a socket the caller has already connected. Setup duplicates the descriptor into a
 * GSocket and wraps it in a GIO TLS client connection, with a trust database and the
 * certificate-trust rule as accept-certificate handler. Handshake drives the handshake on a
 * private main context under a time limit and a stop token, and Write and Read then move bytes
 * over the TLS stream. CGio owns the GIO objects and one cancellable, which the time-out, Cancel
 * and a stop request all trip. Once tripped it stays cancelled, so later reads and writes fail
 * too.
 */
#include "http/tls_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/debug_log.h"
#include "platform/tls/certificate_fingerprint.h"
#include "platform/tls/trust_database.h"
#include "platform/tls_fingerprint.h"

struct CTlsChannel::CGio {
  CGio() : cancellable(g_cancellable_new()) {}
  // Released from the TLS stream down to the socket, and the cancellable last.
  ~CGio() {
    // Unreferencing the TLS connection closes it (a close_notify, at most
    // refused by a socket already shut down) and with it the duplicate.
    if (tls != nullptr) g_object_unref(tls);
    if (connection != nullptr) g_object_unref(connection);
    if (socket != nullptr) g_object_unref(socket);
    g_object_unref(cancellable);
  }
  GCancellable* cancellable;
  GSocket* socket = nullptr;
  GIOStream* connection = nullptr;
  GIOStream* tls = nullptr;
};

namespace {
// What the asynchronous handshake left for the waiting thread.
struct CHandshakeWait {
  // Set by OnHandshakeDone; the waiting loop iterates the context until it is true.
  bool done = false;
  bool ok = false;
  // Set only by the time-out source, so the log can tell a time-out from other failures.
  bool timedOut = false;
  GError* error = nullptr;
  GCancellable* cancellable = nullptr;
};

// Dispatched on the thread's private context during g_main_context_iteration, while wait is still
// on the waiting thread's stack.
void OnHandshakeDone(GObject* tls, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<CHandshakeWait*>(data);
  wait->ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(tls), result, &wait->error) != FALSE;
  wait->done = true;
}

gboolean OnHandshakeTimeout(gpointer data) {
  auto* wait = static_cast<CHandshakeWait*>(data);
  wait->timedOut = true;
  // Cancelling makes the pending handshake finish with an error, which sets done and ends the
  // wait; the source fires once at most.
  g_cancellable_cancel(wait->cancellable);
  return G_SOURCE_REMOVE;
}

const char* ProtocolName(GTlsProtocolVersion version) {
  switch (version) {
    case G_TLS_PROTOCOL_VERSION_TLS_1_0:
      return "TLS 1.0";
    case G_TLS_PROTOCOL_VERSION_TLS_1_1:
      return "TLS 1.1";
    case G_TLS_PROTOCOL_VERSION_TLS_1_2:
      return "TLS 1.2";
    case G_TLS_PROTOCOL_VERSION_TLS_1_3:
      return "TLS 1.3";
    default:
      // Any other or unknown version is named just TLS.
      return "TLS";
  }
}
}  // namespace

CTlsChannel::CTlsChannel(std::string host, uint16_t port, std::string pin)
    : host_(std::move(host)),
      port_(port),
      trust_(std::move(pin), host_ + ":" + std::to_string(port)),
      gio_(std::make_unique<CGio>()) {}

CTlsChannel::~CTlsChannel() = default;

bool CTlsChannel::Setup(int socket) {
  GTlsDatabase* database = CreateTrustDatabase(trust_.Pin());
  // No database means no channel; nothing has been duplicated yet.
  if (database == nullptr) return false;
  // A close-on-exec duplicate goes to GIO, so the caller's descriptor stays its own. The copy is
  // closed here if no GSocket takes it.
  const int copy = fcntl(socket, F_DUPFD_CLOEXEC, 0);
  GError* error = nullptr;
  gio_->socket = copy >= 0 ? g_socket_new_from_fd(copy, &error) : nullptr;
  if (gio_->socket == nullptr && copy >= 0) ::close(copy);
  if (gio_->socket != nullptr) {
    gio_->connection = G_IO_STREAM(g_socket_connection_factory_create_connection(gio_->socket));
    GSocketConnectable* identity = g_network_address_new(host_.c_str(), port_);
    // The store given at construction: a connection made without one loads
    // the system's, which a pin or a private CA never needs.
    gio_->tls = G_IO_STREAM(g_initable_new(g_tls_backend_get_client_connection_type(g_tls_backend_get_default()),
                                           nullptr, &error, "base-io-stream", gio_->connection, "server-identity",
                                           identity, "database", database, nullptr));
    g_object_unref(identity);
  }
  g_object_unref(database);
  if (gio_->tls == nullptr) {
    // When the duplicate failed no GError was set, hence the fallback text.
    DebugLog(ELogLevel::Error, "tls", "no TLS connection: %s", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  // The handler's data is the member trust_, so it lives as long as the TLS stream.
  g_signal_connect(gio_->tls, "accept-certificate", G_CALLBACK(CCertificateTrust::OnAcceptCertificate), &trust_);
  return true;
}

bool CTlsChannel::Handshake(int socket, uint32_t timeoutMs, std::stop_token stop, CFailure& failure) {
  // The default failure is a handshake failure that a retry may cure.
  failure = {CCertificateTrust::kHandshakeFailed, false};
  // A second Handshake on the same channel fails, because Setup has already built the TLS stream.
  if (gio_->tls != nullptr || !Setup(socket)) return false;

  // Asynchronous on a context of this thread's own, so that the time limit
  // and a stop request end it; "accept-certificate" is emitted here too.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  CHandshakeWait wait;
  wait.cancellable = gio_->cancellable;
  GSource* timeout = g_timeout_source_new(timeoutMs);
  g_source_set_callback(timeout, OnHandshakeTimeout, &wait, nullptr);
  g_source_attach(timeout, context);
  {
    // Registered before the handshake starts, so a stop already requested cancels at once. Its
    // scope ends before the context is torn down.
    std::stop_callback onStop(stop, [this] { Cancel(); });
    g_tls_connection_handshake_async(G_TLS_CONNECTION(gio_->tls), G_PRIORITY_DEFAULT, gio_->cancellable,
                                     OnHandshakeDone, &wait);
    while (!wait.done) g_main_context_iteration(context, TRUE);
  }
  // The time-out source is destroyed whether or not it fired, so it cannot later touch wait, which
  // is about to leave scope.
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (wait.ok) {
    // A certificate the store vouched for was never shown to the rule (with
    // a pin the store vouches for none, so this is the second line of defence).
    GTlsConnection* tls = G_TLS_CONNECTION(gio_->tls);
    if (!trust_.Asked() && !trust_.Accept(g_tls_connection_get_peer_certificate(tls),
                                          g_tls_connection_get_peer_certificate_errors(tls))) {
      // A certificate the rule rejects here makes the failure final.
      failure = {trust_.FailureText(), true};
      return false;
    }
    LogSession();
    return true;
  }
  const std::string refusal = trust_.Refusal();
  // The failure is final only when the trust rule recorded a refusal. Time-outs and other errors
  // are logged, but a stop is not.
  failure = {trust_.FailureText(), !refusal.empty()};
  if (refusal.empty()) {
    if (wait.timedOut)
      DebugLog(ELogLevel::Error, "tls", "handshake with %s:%u timed out after %u ms", host_.c_str(), unsigned{port_},
               timeoutMs);
    else if (!stop.stop_requested())
      DebugLog(ELogLevel::Error, "tls", "handshake with %s:%u failed: %s", host_.c_str(), unsigned{port_},
               wait.error != nullptr ? wait.error->message : "unknown error");
  }
  g_clear_error(&wait.error);
  return false;
}

void CTlsChannel::LogSession() const {
  if (!DebugLogEnabled(ELogLevel::Info)) return;
  GTlsConnection* tls = G_TLS_CONNECTION(gio_->tls);
  // A missing cipher-suite name is shown as "?".
  gchar* cipher = g_tls_connection_get_ciphersuite_name(tls);
  DebugLog(ELogLevel::Info, "tls", "%s:%u: %s, %s, certificate SHA-256 %s", host_.c_str(), unsigned{port_},
           ProtocolName(g_tls_connection_get_protocol_version(tls)), cipher != nullptr ? cipher : "?",
           ShowFingerprint(CertificateFingerprint(g_tls_connection_get_peer_certificate(tls))).c_str());
  g_free(cipher);
}

bool CTlsChannel::Write(const std::string& bytes) {
  // Write and Read check only that Setup built the TLS stream. They block until done, until they
  // fail or until the cancellable trips.
  if (gio_->tls == nullptr) return false;
  GError* error = nullptr;
  const gboolean ok = g_output_stream_write_all(g_io_stream_get_output_stream(gio_->tls), bytes.data(), bytes.size(),
                                                nullptr, gio_->cancellable, &error);
  if (!ok) DebugLog(ELogLevel::Error, "tls", "write failed: %s", error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  return ok != FALSE;
}

ssize_t CTlsChannel::Read(uint8_t* buffer, size_t size) {
  if (gio_->tls == nullptr) return -1;
  GError* error = nullptr;
  const gssize n =
      g_input_stream_read(g_io_stream_get_input_stream(gio_->tls), buffer, size, gio_->cancellable, &error);
  if (n < 0) {
    if (!g_cancellable_is_cancelled(gio_->cancellable))
      DebugLog(ELogLevel::Info, "tls", "read ended: %s", error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return -1;
  }
  // Zero means the end of the stream; a failure returns -1 and is logged only when not cancelled.
  return n;
}

void CTlsChannel::Cancel() { g_cancellable_cancel(gio_->cancellable); }
