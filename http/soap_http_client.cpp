#include "http/soap_http_client.h"

#include <cstdio>
#include <vector>

#include "http/auth_challenge.h"
#include "http/http_response_reader.h"
#include "platform/ascii_text.h"
#include "platform/debug_log.h"
#include "session/connection_status.h"

namespace {
constexpr size_t kReadBytes = 16 * 1024;

std::string Fingerprint(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (der == nullptr) return {};
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len);
  std::string out(hex != nullptr ? hex : "");
  g_free(hex);
  g_byte_array_unref(der);
  return out;
}

// Asked only when the CA store did not vouch for the certificate.
gboolean OnAcceptCertificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer pin) {
  try {
    return Fingerprint(certificate) == *static_cast<const std::string*>(pin);
  } catch (...) {
    DebugLog(ELogLevel::Error, "onvif", "certificate check failed: %s", CurrentExceptionText());
    return FALSE;
  }
}

void OnClientEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                   gpointer pin) {
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CLIENT_CONNECTION(connection))
    g_signal_connect(connection, "accept-certificate", G_CALLBACK(OnAcceptCertificate), pin);
}

// 128 bits the camera cannot guess (GLib seeds from the system's source).
std::string NewCnonce() {
  char text[33];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", g_random_int(), g_random_int(), g_random_int(),
                g_random_int());
  return text;
}

std::string Base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}
}  // namespace

std::string GioFailureText(const GError* error, bool connected) {
  if (error == nullptr) return connected ? StatusText::kConnectionLost : StatusText::kCannotConnect;
  if (error->domain == G_RESOLVER_ERROR) return StatusText::kHostNotFound;
  if (error->domain == G_TLS_ERROR) {
    return g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE) ? StatusText::kCertificateNotTrusted
                                                                           : "TLS failed";
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) return StatusText::kConnectionRefused;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return StatusText::kTimedOut;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE)) {
    return StatusText::kHostUnreachable;
  }
  return connected ? StatusText::kConnectionLost : StatusText::kCannotConnect;
}

CSoapHttpClient::CSoapHttpClient(bool hasCredentials, std::string user, std::string password,
                                 std::string certificatePin)
    : hasCredentials_(hasCredentials),
      user_(std::move(user)),
      password_(std::move(password)),
      certificatePin_(std::move(certificatePin)),
      cancellable_(g_cancellable_new()) {}

CSoapHttpClient::~CSoapHttpClient() { g_object_unref(cancellable_); }

void CSoapHttpClient::Cancel() { g_cancellable_cancel(cancellable_); }

bool CSoapHttpClient::Cancelled() const { return g_cancellable_is_cancelled(cancellable_); }

bool CSoapHttpClient::Post(const std::string& url, const std::string& action, const std::string& body,
                           CHttpReply& reply, std::string& failure) {
  CCameraUrl target;
  if (!ParseCameraUrl(url, target) || (target.scheme != "http" && target.scheme != "https")) {
    failure = StatusText::kBadUrl;
    return false;
  }
  const std::string uri = target.path.empty() ? "/" : target.path;
  std::string host = target.host;
  if (target.portGiven) host += ":" + std::to_string(target.port);
  // A Digest challenge is answered at once; a second refusal is final.
  for (int round = 0; round < 3; ++round) {
    std::string request = "POST " + uri + " HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Type: application/soap+xml; charset=utf-8; action=\"" + action +
                          "\"\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\nUser-Agent: tavrel-ipcam\r\n";
    request += AuthorizationLine(uri);
    request += "\r\n";
    request += body;
    if (!Exchange(target, request, reply, failure)) return false;
    if (reply.status != 401 || !AnswerChallenge(reply)) return true;
  }
  return true;
}

std::string CSoapHttpClient::AuthorizationLine(const std::string& uri) {
  sentDigest_ = false;
  sentBasic_ = false;
  if (!hasCredentials_) return {};
  if (haveDigest_) {
    const std::string value = digest_.Authorization(user_, password_, "POST", uri, nonceCount_ + 1, NewCnonce());
    if (value.empty()) return {};
    ++nonceCount_;
    sentDigest_ = true;
    return "Authorization: " + value + "\r\n";
  }
  if (useBasic_) {
    sentBasic_ = true;
    return "Authorization: Basic " + Base64(user_ + ":" + password_) + "\r\n";
  }
  return {};
}

bool CSoapHttpClient::AnswerChallenge(const CHttpReply& reply) {
  if (!hasCredentials_) return false;
  std::vector<CAuthChallenge> challenges;
  for (const std::string& value : CAuthChallenge::HeaderValues(reply.header, "WWW-Authenticate")) {
    std::vector<CAuthChallenge> some = CAuthChallenge::Parse(value);
    challenges.insert(challenges.end(), some.begin(), some.end());
  }
  CDigestAuth offered;
  if (CDigestAuth::Choose(challenges, offered)) {
    // An answer refused without "stale": the password is wrong.
    if (sentDigest_ && !offered.Stale()) return false;
    if (!haveDigest_ || offered.Nonce() != digest_.Nonce()) nonceCount_ = 0;
    digest_ = std::move(offered);
    haveDigest_ = true;
    return true;
  }
  for (const CAuthChallenge& challenge : challenges) {
    if (EqualsNoCase(challenge.scheme, "Basic") && !sentBasic_) {
      useBasic_ = true;
      return true;
    }
  }
  return false;
}

bool CSoapHttpClient::Connect(const CCameraUrl& url, GSocketConnection*& connection, std::string& failure) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kTimeoutSeconds);
  g_socket_client_set_family(client, G_SOCKET_FAMILY_IPV4);
  const bool tls = url.scheme == "https";
  if (tls) {
    g_socket_client_set_tls(client, TRUE);
    if (!certificatePin_.empty())
      g_signal_connect(client, "event", G_CALLBACK(OnClientEvent), const_cast<std::string*>(&certificatePin_));
  }
  GError* error = nullptr;
  connection = g_socket_client_connect_to_host(client, url.host.c_str(), url.port, cancellable_, &error);
  g_object_unref(client);
  if (connection == nullptr) {
    failure = GioFailureText(error, false);
    g_clear_error(&error);
    return false;
  }
  // The CA store may vouch for a certificate that is not the pinned one.
  if (tls && !certificatePin_.empty()) {
    GIOStream* base = G_IS_TCP_WRAPPER_CONNECTION(connection)
                          ? g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection))
                          : nullptr;
    GTlsCertificate* peer = G_IS_TLS_CONNECTION(base) ? g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(base))
                                                      : nullptr;
    if (peer == nullptr || Fingerprint(peer) != certificatePin_) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_clear_object(&connection);
      failure = StatusText::kCertificateNotTrusted;
      return false;
    }
  }
  return true;
}

bool CSoapHttpClient::Exchange(const CCameraUrl& url, const std::string& request, CHttpReply& reply,
                               std::string& failure) {
  GSocketConnection* connection = nullptr;
  if (!Connect(url, connection, failure)) return false;
  GError* error = nullptr;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  CHttpResponseReader reader;
  gsize written = 0;
  if (g_output_stream_write_all(out, request.data(), request.size(), &written, cancellable_, &error)) {
    std::vector<char> buffer(kReadBytes);
    while (reader.State() == CHttpResponseReader::EState::Incomplete) {
      const gssize got = g_input_stream_read(in, buffer.data(), buffer.size(), cancellable_, &error);
      if (got < 0) break;
      if (got == 0) reader.Finish();
      else reader.Add(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  if (error != nullptr) {
    failure = GioFailureText(error, true);
    g_error_free(error);
    return false;
  }
  if (reader.State() != CHttpResponseReader::EState::Complete) {
    DebugLog(ELogLevel::Info, "onvif", "%s:%u sent no readable HTTP answer", url.host.c_str(), unsigned{url.port});
    failure = StatusText::kNotHttp;
    return false;
  }
  reply.status = reader.Status();
  reply.statusLine = reader.StatusLine();
  reply.header = reader.Header();
  reply.body = reader.Body();
  return true;
}
