/*
 * Runs one probing TCP or TLS connection per attempt on the thread-default main context and turns
 * its GIO outcome into a status text. Start and StartTls both go through Connect, which cancels
 * any earlier attempt and gives the new one a heap COperation holding the callback, the
 * cancellable and, for TLS, the trust rule and CA database. OnConnected closes any connection it
 * got, works out the reason, frees the operation and calls done only while the operation still has
 * an owner. outstanding_ counts operations not yet answered, cancelled ones included, and the
 * destructor blocks until it is zero.
 */
#include "rtsp/connect_diagnosis.h"

#include "platform/tls/certificate_trust.h"
#include "platform/tls/trust_database.h"
#include "session/connection_status.h"

namespace {
// Passed as the default port of g_socket_client_connect_to_uri_async, used when the location names
// no port.
constexpr guint16 kRtspPort = 554;
// The GSocketClient's timeout in seconds, so a host that never answers ends as a timed-out error.
constexpr guint kTimeoutSeconds = 5;
}  // namespace

// Lives from Connect until its own OnConnected, even past a Cancel or the owner's destruction, so
// callbacks can still read it.
struct CConnectDiagnosis::COperation {
  CConnectDiagnosis* owner = nullptr;  // null once cancelled
  int* outstanding = nullptr;          // the owner's count; it lives until this answer came
  GCancellable* cancellable = nullptr;
  CConnectDiagnosis::Done done;
  std::unique_ptr<CCertificateTrust> trust;  // TLS only
  GTlsDatabase* database = nullptr;          // TLS only; owned
};

// A null error means the connection was made and gives the empty text. The resolver domain is
// checked first, and any error not listed here gives kCannotConnect.
std::string ConnectFailureText(const GError* error) {
  if (error == nullptr) return std::string();
  if (error->domain == G_RESOLVER_ERROR) return StatusText::kHostNotFound;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) return StatusText::kConnectionRefused;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return StatusText::kTimedOut;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE)) {
    return StatusText::kHostUnreachable;
  }
  return StatusText::kCannotConnect;
}

// Cancel makes the running attempt end soon. The loop then serves this thread's context until
// every OnConnected has run, because each one decrements outstanding_ through a pointer into this
// object.
CConnectDiagnosis::~CConnectDiagnosis() {
  Cancel();
  GMainContext* context = g_main_context_ref_thread_default();
  while (outstanding_ > 0) g_main_context_iteration(context, TRUE);
  g_main_context_unref(context);
}

void CConnectDiagnosis::Start(const std::string& location, Done done) { Connect(location, nullptr, std::move(done)); }

void CConnectDiagnosis::StartTls(const std::string& location, const std::string& pin, Done done) {
  Connect(location, &pin, std::move(done));
}

void CConnectDiagnosis::Connect(const std::string& location, const std::string* pin, Done done) {
  // Detaches the previous attempt first, so its done never fires and pending_ only ever refers to
  // the newest operation.
  Cancel();
  auto* op = new COperation;
  op->owner = this;
  op->outstanding = &outstanding_;
  op->cancellable = g_cancellable_new();
  op->done = std::move(done);
  pending_ = op;
  // Counted before the async call starts; OnConnected takes it back off whether or not the attempt
  // was cancelled.
  ++outstanding_;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kTimeoutSeconds);
  if (pin != nullptr) {
    op->trust = std::make_unique<CCertificateTrust>(*pin);
    // Owned by the operation and released in OnConnected.
    op->database = CreateTrustDatabase(*pin);
    g_socket_client_set_tls(client, TRUE);
    // The connection's own CA store and trust rule, set as its handshake begins.
    g_signal_connect(client, "event",
                     G_CALLBACK(+[](GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* stream,
                                    gpointer data) {
                       // The event signal fires at each connection stage, and only the TLS
                       // handshaking stage on a TLS stream gets the database and the pin check.
                       if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CONNECTION(stream)) return;
                       auto* op = static_cast<COperation*>(data);
                       g_tls_connection_set_database(G_TLS_CONNECTION(stream), op->database);
                       // The trust object sits inside the operation, which OnConnected deletes
                       // only after the connection has finished, so the pointer outlives the
                       // handshake.
                       g_signal_connect(stream, "accept-certificate", G_CALLBACK(CCertificateTrust::OnAcceptCertificate),
                                        op->trust.get());
                     }),
                     op);
  }
  // The cancellable lets Cancel abort the attempt; op comes back to OnConnected as its user data.
  g_socket_client_connect_to_uri_async(client, location.c_str(), kRtspPort, op->cancellable, OnConnected, op);
  g_object_unref(client);
}

void CConnectDiagnosis::Cancel() {
  if (pending_ == nullptr) return;
  pending_->owner = nullptr;
  g_cancellable_cancel(pending_->cancellable);
  pending_ = nullptr;
}

void CConnectDiagnosis::OnConnected(GObject* client, GAsyncResult* result, gpointer data) {
  auto* op = static_cast<COperation*>(data);
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, &error);
  if (connection != nullptr) {
    // The connection only proves reachability, so it is closed at once and no error leaves the
    // reason empty.
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  std::string reason = ConnectFailureText(error);
  // On TLS attempts, an error other than cancellation is read as a TLS failure when it is in the
  // TLS domain or the trust rule recorded a refusal; then the trust rule's text replaces the plain
  // connect text.
  if (op->trust && error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // Reached, but TLS did not come about: the certificate, or the handshake.
    const bool tlsFailed = error->domain == G_TLS_ERROR || !op->trust->Refusal().empty();
    if (tlsFailed) reason = op->trust->FailureText();
  }
  if (error) g_error_free(error);
  if (op->database) g_object_unref(op->database);
  // Read before delete, since op is freed before owner is used.
  CConnectDiagnosis* owner = op->owner;
  // Done for cancelled operations too, or the destructor's loop would never end.
  --*op->outstanding;
  g_object_unref(op->cancellable);
  Done done = std::move(op->done);
  delete op;
  if (owner == nullptr) return;  // cancelled
  // Cleared before done runs, so inside done Pending is false and a new Start can begin.
  owner->pending_ = nullptr;
  if (done) done(reason);
}
