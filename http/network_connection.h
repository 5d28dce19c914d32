#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "session/reconnect_policy.h"

class CTlsChannel;

class CNetworkConnectionNotify {
 public:
  virtual ~CNetworkConnectionNotify() = default;
  // count > 0; the bytes belong to the connection and are valid during the call only.
  virtual void OnData(const uint8_t* bytes, int32_t count) = 0;
  // The receive loop has ended (the camera closed the connection, an error, or Close).
  virtual void OnClosed() = 0;
};

// What a camera URL says before its host is resolved.
struct CUrlParts {
  std::string host;
  uint16_t port = 80;
  // The complete request bytes without credentials: they go only to a
  // camera that asks for them (CHttpAuthenticator).
  std::string request;
  std::string requestLine;  // "GET /path HTTP/1.0\r\n"
  std::string uri;          // "/path" as requested
  // The URL's user name and password, percent-decoded. Never shown or kept
  // anywhere but in a login.
  bool hasCredentials = false;
  std::string user, password;
  bool tls = false;  // https://: TLS on the connection (SplitCameraUrl)
};

// A camera URL resolved for connecting.
struct CParsedUrl {
  uint32_t address = 0;  // IPv4, network byte order
  uint16_t port = 80;
  std::string request;
  // TLS on the connected socket, with host as the server identity, and the
  // certificate to accept (64 lower-case hex digits; empty: the CA store decides).
  bool tls = false;
  std::string host;
  std::string certificatePin;
};

// Why Open failed: a status text and whether the camera said no (a refused
// certificate) or the network failed.
struct COpenFailure {
  std::string reason;
  EConnectFailure kind = EConnectFailure::Fault;
};

// TCP client for one camera: connects to a resolved address with a time
// limit, for https:// does the TLS handshake on it (CTlsChannel, with the
// same limit), sends the request once and hands every received chunk to its
// notify target on a receive thread of its own. Open and Close belong to one
// thread (the owner's); the receive thread only calls the notify target.
class CNetworkConnection {
 public:
  // User name, ":" and password together, after percent-decoding.
  static constexpr size_t kMaxCredentialBytes = 144;

  explicit CNetworkConnection(CNetworkConnectionNotify* notify);
  virtual ~CNetworkConnection();
  CNetworkConnection(const CNetworkConnection&) = delete;
  CNetworkConnection& operator=(const CNetworkConnection&) = delete;

  // Allocates the chunk buffer: every OnData carries at most this many bytes.
  bool Initialize(uint32_t receiveBufferSize);
  // Connects within connectTimeoutMs (and for TLS shakes hands within as
  // long again), starts the receive thread and sends the request. A pending
  // connect or handshake gives up as soon as stop is requested. On failure
  // *failure (when given) says why: one of the StatusText texts, or the
  // certificate trust's. The host is resolved beforehand (LookupHost), never
  // under this call.
  bool Open(const CParsedUrl& target, uint32_t connectTimeoutMs, std::stop_token stop = {},
            COpenFailure* failure = nullptr);
  // Ends the connection and joins the receive thread (OnClosed has run).
  bool Close();

  // Splits the URL into host, port and request without resolving the host.
  static bool SplitUrl(const std::string& url, CUrlParts& parts);
  // SplitUrl, and the scheme: https:// is TLS, on port 443 unless given.
  static bool SplitCameraUrl(const std::string& url, CUrlParts& parts);
  // The IPv4 address of a host name or dotted address. Blocks for as long as
  // the system's lookup takes.
  static bool LookupHost(const std::string& host, uint32_t& address);
  // SplitCameraUrl, then LookupHost.
  static bool ParseUrl(const std::string& url, CParsedUrl& parsed);
  // Standard Base64 on one line.
  static std::string EncodeBase64(const uint8_t* bytes, size_t count);
  // "%40" becomes "@"; a "%" without two hex digits stays as it is.
  static std::string DecodePercent(std::string_view text);

 private:
  void ReceiveLoop(int socket, CTlsChannel* tls);
  void CloseSocket();
  bool CloseLocked();  // Close with lock_ held (Open replaces an open connection)
  bool Connect(const CParsedUrl& target, uint32_t connectTimeoutMs, std::stop_token stop, COpenFailure* failure);
  bool StartTls(const CParsedUrl& target, uint32_t timeoutMs, std::stop_token stop, COpenFailure* failure);

  CNetworkConnectionNotify* const notify_;

  // Guarded by lock_, which serialises Initialize, Open and Close. The receive
  // thread reads the buffer and its size only between Open and the join in
  // Close, never under the lock.
  std::mutex lock_;
  int socket_ = -1;
  std::unique_ptr<CTlsChannel> tls_;  // https:// only; the receive thread uses it between Open and the join
  std::thread receiveThread_;
  uint32_t receiveBufferSize_ = 0;
  std::unique_ptr<uint8_t[]> receiveBuffer_;

  // Atomic: cleared by Close to end the receive loop.
  std::atomic<bool> running_{false};
};
