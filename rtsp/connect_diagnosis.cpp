#include "rtsp/connect_diagnosis.h"

#include "session/connection_status.h"

namespace {
constexpr guint16 kRtspPort = 554;
constexpr guint kTimeoutSeconds = 5;
}  // namespace

struct CConnectDiagnosis::COperation {
  CConnectDiagnosis* owner = nullptr;  // null once cancelled
  int* outstanding = nullptr;          // the owner's count; it lives until this answer came
  GCancellable* cancellable = nullptr;
  CConnectDiagnosis::Done done;
};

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

CConnectDiagnosis::~CConnectDiagnosis() {
  Cancel();
  GMainContext* context = g_main_context_ref_thread_default();
  while (outstanding_ > 0) g_main_context_iteration(context, TRUE);
  g_main_context_unref(context);
}

void CConnectDiagnosis::Start(const std::string& location, Done done) {
  Cancel();
  auto* op = new COperation;
  op->owner = this;
  op->outstanding = &outstanding_;
  op->cancellable = g_cancellable_new();
  op->done = std::move(done);
  pending_ = op;
  ++outstanding_;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kTimeoutSeconds);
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
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  const std::string reason = ConnectFailureText(error);
  if (error) g_error_free(error);
  CConnectDiagnosis* owner = op->owner;
  --*op->outstanding;
  g_object_unref(op->cancellable);
  Done done = std::move(op->done);
  delete op;
  if (owner == nullptr) return;  // cancelled
  owner->pending_ = nullptr;
  if (done) done(reason);
}
