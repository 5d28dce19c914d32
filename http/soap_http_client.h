#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "http/digest_auth.h"
#include "platform/camera_url.h"

// What a camera answered to one POST.
struct CHttpReply {
  int status = 0;
  std::string statusLine;  // "404 Not Found"
  std::string header;      // the header lines after the status line
  std::string body;
};

// POSTs SOAP requests to one camera over HTTP/1.1 on GIO, a new connection
// for each (https:// over TLS, the certificate judged by the receivers'
// trust rule, CCertificateTrust). A camera that asks for HTTP Digest gets an
// answer to its challenge at once, and to its latest challenge on every
// later request; one that asks only for Basic gets Basic. Nothing is sent
// unasked: over plain HTTP a Basic line would show the password.
//
// Blocking, on one thread; Cancel may come from any thread and ends a
// running call at once (and every later one). Holds the credentials: the
// texts it hands out never carry them.
class CSoapHttpClient {
 public:
  // Each connect, read and write gives up after this long without progress.
  static constexpr unsigned kTimeoutSeconds = 5;

  // certificatePin: 64 lower-case hex digits of the SHA-256 of the one
  // certificate to accept, or empty.
  CSoapHttpClient(bool hasCredentials, std::string user, std::string password, std::string certificatePin);
  ~CSoapHttpClient();
  CSoapHttpClient(const CSoapHttpClient&) = delete;
  CSoapHttpClient& operator=(const CSoapHttpClient&) = delete;

  // True with the camera's answer, whatever its status; false when no whole
  // HTTP answer came, and failure says why (a status text). refused: the
  // failure stays so on a retry (a URL we cannot use, a certificate we must
  // not trust, a server that speaks no HTTP) rather than a network fault.
  bool Post(const std::string& url, const std::string& action, const std::string& body, CHttpReply& reply,
            std::string& failure, bool& refused);
  void Cancel();
  bool Cancelled() const;

 private:
  bool Exchange(const CCameraUrl& url, const std::string& request, CHttpReply& reply, std::string& failure,
                bool& refused);
  bool Connect(const CCameraUrl& url, GIOStream*& stream, std::string& failure, bool& refused);
  std::string AuthorizationLine(const std::string& uri);
  // False when the refusal is final (a rejected password, nothing to answer).
  bool AnswerChallenge(const CHttpReply& reply);

  const bool hasCredentials_;
  const std::string user_, password_;
  const std::string certificatePin_;
  GCancellable* const cancellable_;

  // The thread of Post only.
  bool haveDigest_ = false;
  CDigestAuth digest_;
  uint32_t nonceCount_ = 0;
  bool sentDigest_ = false;
  bool useBasic_ = false;
  bool sentBasic_ = false;
};

// The status text for a GIO error of a connect, a TLS handshake or a read.
std::string GioFailureText(const GError* error, bool connected);
