#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/critical_section.h"

class CNetworkConnectionNotify {
 public:
  virtual ~CNetworkConnectionNotify() = default;
  // count > 0; the bytes belong to the connection and are valid during the call only.
  virtual void OnData(const uint8_t* bytes, int32_t count) = 0;
  // The receive loop has ended.
  virtual void OnClosed() = 0;
};

// What a camera URL says before its host is resolved.
struct CUrlParts {
  std::string host;
  uint16_t port = 80;
  std::string request;  // the complete request bytes
};

// A camera URL resolved for connecting.
struct CParsedUrl {
  uint32_t address = 0;  // IPv4, network byte order
  uint16_t port = 80;
  std::string request;
};

// TCP client for one camera URL: connects with a time limit, sends the
// request once and hands every received chunk to its notify target on a
// receive thread of its own.
class CNetworkConnection {
 public:
  // The encoding area of the credentials; bounds user, ":" and password
  // together to kMaxCredentialBytes.
  static constexpr size_t kCredentialAreaBytes = 200;
  static constexpr size_t kMaxCredentialBytes = 144;

  explicit CNetworkConnection(CNetworkConnectionNotify* notify);
  virtual ~CNetworkConnection();
  CNetworkConnection(const CNetworkConnection&) = delete;
  CNetworkConnection& operator=(const CNetworkConnection&) = delete;

  bool Initialize(uint32_t receiveBufferSize);
  // Connects within connectTimeoutMs, starts the receive thread and sends the
  // request. A pending connect also gives up as soon as *abort turns true.
  bool Open(const std::string& url, uint32_t connectTimeoutMs, const std::atomic<bool>* abort = nullptr);
  bool Close();

  // Splits the URL into host, port and request without resolving the host.
  static bool SplitUrl(const std::string& url, CUrlParts& parts);
  // SplitUrl, then an IPv4 lookup of the host.
  static bool ParseUrl(const std::string& url, CParsedUrl& parsed);
  // Standard Base64 with a CR LF after every 76 output characters.
  static std::string EncodeBase64(const uint8_t* bytes, size_t count);

 private:
  void ReceiveLoop(int socket);
  void CloseSocket();
  bool Connect(const CParsedUrl& target, uint32_t connectTimeoutMs, const std::atomic<bool>* abort);

  CCriticalSection lock_;
  int socket_ = -1;
  std::atomic<bool> running_{false};
  std::thread receiveThread_;
  CNetworkConnectionNotify* const notify_;
  uint32_t receiveBufferSize_ = 0;
  std::unique_ptr<uint8_t[]> receiveBuffer_;
};
