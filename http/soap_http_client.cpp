/*
 * Sends SOAP POSTs to one camera, opening a fresh connection for every attempt and carrying HTTP
 * authentication state across attempts. Post builds the request text and AuthorizationLine adds a
 * header from the Digest or Basic state. Exchange opens the link through Connect (plain or TLS)
 * and reads until the response reader has a whole answer. On a 401, AnswerChallenge updates that
 * state for the next attempt. AuthorizationLine resets sentDigest_ and sentBasic_, and the
 * following AnswerChallenge reads them, so that order must hold within each attempt; the Digest
 * state and nonce count outlive a Post.
 */
#include "http/soap_http_client.h"

#include <cstdio>
#include <vector>

#include "http/auth_challenge.h"
#include "http/http_response_reader.h"
#include "platform/ascii_text.h"
#include "platform/debug_log.h"
#include "platform/tls/certificate_trust.h"
#include "platform/tls/trust_database.h"
#include "session/connection_status.h"

namespace {
constexpr size_t kReadBytes = 16 * 1024;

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

// Tests resolver, TLS, refused, timed-out and unreachable in that order. A null error or any other
// code falls back to lost or cannot-connect, depending on whether the connection had been made.
std::string GioFailureText(const GError* error, bool connected) {
  if (error == nullptr) return connected ? StatusText::kConnectionLost : StatusText::kCannotConnect;
  if (error->domain == G_RESOLVER_ERROR) return StatusText::kHostNotFound;
  if (error->domain == G_TLS_ERROR) return CCertificateTrust::kHandshakeFailed;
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
                           CHttpReply& reply, std::string& failure, bool& refused) {
  refused = false;
  CCameraUrl target;
  // Only http and https are taken. Any other scheme, like an unparsable URL, is a refused failure,
  // since a retry would not help.
  if (!ParseCameraUrl(url, target) || (target.scheme != "http" && target.scheme != "https")) {
    failure = StatusText::kBadUrl;
    refused = true;
    return false;
  }
  // An empty path is sent as "/", and the Host header carries the port only when the URL named
  // one.
  const std::string uri = target.path.empty() ? "/" : target.path;
  std::string host = target.host;
  if (target.portGiven) host += ":" + std::to_string(target.port);
  // A Digest challenge is answered at once; a second refusal is final.
  for (int round = 0; round < 3; ++round) {
    std::string request = "POST " + uri + " HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Type: application/soap+xml; charset=utf-8; action=\"" + action +
                          "\"\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\nUser-Agent: tavrel-ipcam\r\n";
    // Must run before every Exchange. It records in sentDigest_ and sentBasic_ what this attempt
    // carries, which AnswerChallenge then reads.
    request += AuthorizationLine(uri);
    request += "\r\n";
    request += body;
    if (!Exchange(target, request, reply, failure, refused)) return false;
    // Any status but 401, or a 401 that AnswerChallenge calls final, ends Post with true and the
    // camera's reply. Only an answerable 401 sends the request again.
    if (reply.status != 401 || !AnswerChallenge(reply)) return true;
  }
  // Reached after three 401s that were each found answerable; the caller gets the last 401 reply.
  return true;
}

std::string CSoapHttpClient::AuthorizationLine(const std::string& uri) {
  sentDigest_ = false;
  sentBasic_ = false;
  if (!hasCredentials_) return {};
  if (haveDigest_) {
    // The nonce count offered is one past the last one used, and it advances only when a value is
    // produced. After a new nonce resets it to 0, the next request sends nc 1.
    const std::string value = digest_.Authorization(user_, password_, "POST", uri, nonceCount_ + 1, NewCnonce());
    if (value.empty()) return {};
    ++nonceCount_;
    sentDigest_ = true;
    return "Authorization: " + value + "\r\n";
  }
  // Basic is sent only after AnswerChallenge has seen a Basic challenge and no Digest one. Digest
  // state always takes precedence.
  if (useBasic_) {
    sentBasic_ = true;
    return "Authorization: Basic " + Base64(user_ + ":" + password_) + "\r\n";
  }
  return {};
}

bool CSoapHttpClient::AnswerChallenge(const CHttpReply& reply) {
  if (!hasCredentials_) return false;
  std::vector<CAuthChallenge> challenges;
  // Every WWW-Authenticate line is parsed, and all their challenges are pooled before one is
  // chosen.
  for (const std::string& value : CAuthChallenge::HeaderValues(reply.header, "WWW-Authenticate")) {
    std::vector<CAuthChallenge> some = CAuthChallenge::Parse(value);
    challenges.insert(challenges.end(), some.begin(), some.end());
  }
  CDigestAuth offered;
  if (CDigestAuth::Choose(challenges, offered)) {
    // An answer refused without "stale": the password is wrong.
    if (sentDigest_ && !offered.Stale()) return false;
    // A new nonce restarts the count, while the same nonce keeps counting.
    if (!haveDigest_ || offered.Nonce() != digest_.Nonce()) nonceCount_ = 0;
    digest_ = std::move(offered);
    haveDigest_ = true;
    return true;
  }
  for (const CAuthChallenge& challenge : challenges) {
    // Basic is tried once. If this attempt already carried Basic, the 401 is final.
    if (EqualsNoCase(challenge.scheme, "Basic") && !sentBasic_) {
      useBasic_ = true;
      return true;
    }
  }
  return false;
}

bool CSoapHttpClient::Connect(const CCameraUrl& url, GIOStream*& stream, std::string& failure, bool& refused) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kTimeoutSeconds);
  g_socket_client_set_family(client, G_SOCKET_FAMILY_IPV4);
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_to_host(client, url.host.c_str(), url.port, cancellable_, &error);
  g_object_unref(client);
  if (connection == nullptr) {
    failure = GioFailureText(error, false);
    g_clear_error(&error);
    return false;
  }
  if (url.scheme != "https") {
    stream = G_IO_STREAM(connection);
    return true;
  }
  // The receivers' trust rule, with the store given at construction: a TLS
  // connection made without one loads the system's, which a pin never needs.
  CCertificateTrust trust(certificatePin_, url.host + ":" + std::to_string(url.port));
  GTlsDatabase* database = CreateTrustDatabase(certificatePin_);
  GSocketConnectable* identity = g_network_address_new(url.host.c_str(), url.port);
  // Without a trust database no TLS stream is made and error stays null. Unless the trust rule
  // recorded a refusal, the failure text is then the connection-lost one.
  GIOStream* tls = database == nullptr ? nullptr
                                       : G_IO_STREAM(g_initable_new(
                                             g_tls_backend_get_client_connection_type(g_tls_backend_get_default()),
                                             cancellable_, &error, "base-io-stream", connection, "server-identity",
                                             identity, "database", database, nullptr));
  g_object_unref(identity);
  if (database != nullptr) g_object_unref(database);
  // The local reference to the plain connection is dropped on every path. A TLS stream, when made,
  // was given it as its base stream.
  g_object_unref(connection);
  bool ok = false;
  if (tls != nullptr) {
    g_signal_connect(tls, "accept-certificate", G_CALLBACK(CCertificateTrust::OnAcceptCertificate), &trust);
    // The socket's time-out bounds the handshake's reads, the cancellable a stop.
    ok = g_tls_connection_handshake(G_TLS_CONNECTION(tls), cancellable_, &error);
    // The handler's data is the stack object trust, so it is disconnected before trust leaves
    // scope.
    g_signal_handlers_disconnect_by_data(tls, &trust);
    // A certificate the store vouched for was never shown to the rule.
    if (ok && !trust.Asked()) {
      GTlsConnection* c = G_TLS_CONNECTION(tls);
      ok = trust.Accept(g_tls_connection_get_peer_certificate(c), g_tls_connection_get_peer_certificate_errors(c));
    }
  }
  if (ok) {
    stream = tls;
    return true;
  }
  // A refusal by the trust rule makes the failure final. Anything else is reported as a GIO
  // failure on a made connection and logged unless cancelled.
  refused = !trust.Refusal().empty();
  failure = refused ? trust.FailureText() : GioFailureText(error, true);
  if (!refused && error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    DebugLog(ELogLevel::Error, "onvif", "TLS with %s:%u failed: %s", url.host.c_str(), unsigned{url.port},
             error->message);
  g_clear_error(&error);
  if (tls != nullptr) {
    g_io_stream_close(tls, nullptr, nullptr);
    g_object_unref(tls);
  }
  return false;
}

bool CSoapHttpClient::Exchange(const CCameraUrl& url, const std::string& request, CHttpReply& reply,
                               std::string& failure, bool& refused) {
  GIOStream* connection = nullptr;
  if (!Connect(url, connection, failure, refused)) return false;
  GError* error = nullptr;
  GOutputStream* out = g_io_stream_get_output_stream(connection);
  GInputStream* in = g_io_stream_get_input_stream(connection);
  CHttpResponseReader reader;
  gsize written = 0;
  // The answer is read only when the whole request was written; a failed write leaves error set.
  if (g_output_stream_write_all(out, request.data(), request.size(), &written, cancellable_, &error)) {
    std::vector<char> buffer(kReadBytes);
    while (reader.State() == CHttpResponseReader::EState::Incomplete) {
      const gssize got = g_input_stream_read(in, buffer.data(), buffer.size(), cancellable_, &error);
      if (got < 0) break;
      // End of stream goes to the reader, which decides whether it holds a complete answer. The
      // request's Connection: close makes the camera end the stream.
      if (got == 0) reader.Finish();
      else reader.Add(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
  }
  g_io_stream_close(connection, nullptr, nullptr);
  g_object_unref(connection);
  // A GIO error wins over whatever the reader holds, and it is not refused, so a retry may
  // succeed.
  if (error != nullptr) {
    failure = GioFailureText(error, true);
    g_error_free(error);
    return false;
  }
  // A stream that ended without a parsable HTTP answer is refused as not HTTP.
  if (reader.State() != CHttpResponseReader::EState::Complete) {
    DebugLog(ELogLevel::Info, "onvif", "%s:%u sent no readable HTTP answer", url.host.c_str(), unsigned{url.port});
    failure = StatusText::kNotHttp;
    refused = true;
    return false;
  }
  reply.status = reader.Status();
  reply.statusLine = reader.StatusLine();
  reply.header = reader.Header();
  reply.body = reader.Body();
  return true;
}
