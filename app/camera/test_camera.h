#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "app/camera/camera_part_source.h"
#include "app/camera/digest_login.h"
#include "app/camera/tls_relay.h"

struct CTestCameraOptions {
  uint16_t port = 0;  // 0: any free port
  int width = 320;
  int height = 240;
  int fps = 25;
  int jpegQuality = 4;  // JPEG quantiser scale, 2 (best) to 31
  test_picture::CTint tint;  // colour of the picture below the frame number
  // Parts sent per tick, in this order.
  std::vector<EPartKind> mix{EPartKind::Jpeg};
  // From this tick on (when >= 0), laterMix replaces mix: a stream that changes its formats.
  int laterMixFromTick = -1;
  std::vector<EPartKind> laterMix;
  // With N > 0, tick t sends the parts of tick t % N, each made once for all
  // clients: a cheap camera for load tests (0: every tick made anew).
  int loopTicks = 0;
  // Non-empty: https, with this certificate and key (PEM; the key may be in
  // the certificate's file).
  std::string tlsCertFile, tlsKeyFile;
  std::string boundary = "TavrelFrame";
  std::string lineEnd = "\r\n";

  // Faults.
  std::string user, password;  // non-empty user: Basic credentials required, 401 otherwise
  // Non-empty: a Digest login required instead, with challenges for these
  // algorithms in this order; a nonce accepts digestNonceUses answers (0: any
  // number), later ones get a new challenge with stale=true.
  std::string digestUser, digestPassword;
  std::vector<std::string> digestAlgorithms{"SHA-256", "MD5"};
  int digestNonceUses = 0;
  int closeAfterParts = 0;     // close the connection after this many parts (0: never)
  bool closeMidPart = false;   // with closeAfterParts: send half of one more part before closing
  bool neverAnswer = false;    // read the request, then send nothing
  int stallAfterParts = -1;    // after this many parts send half of the next and stall
  bool http11 = false;         // answer "HTTP/1.1 200 OK"
  std::string reason = "OK";   // reason phrase of the 200 answer
  std::string refuse;          // non-empty: answer every request with this status ("503" or "503 Busy") and close
  bool noLength = false;       // parts without Content-Length: each ends at the next boundary line
  bool quotedBoundary = false; // boundary="..." followed by a further parameter
  bool compactHeaders = false; // part headers in lower case without a blank after the colon
  int unknownEvery = 0;        // every this many ticks, first a part of an unknown type
  int negativeLengthAt = -1;   // this part (0 = first) announces a negative length
  int oversizedLengthAt = -1;  // this part announces a length of 999999999
};

// A camera on 127.0.0.1 serving a never-ending multipart answer to every
// client, each on a thread of its own, numbering its ticks from 0.
class CTestCamera {
 public:
  explicit CTestCamera(CTestCameraOptions options);
  ~CTestCamera();
  CTestCamera(const CTestCamera&) = delete;
  CTestCamera& operator=(const CTestCamera&) = delete;

  // Listens and serves; false when the port cannot be bound or the TLS
  // certificate cannot be read (StartError says which).
  bool Start();
  const std::string& StartError() const { return startError_; }
  // Ends every connection and waits for their threads.
  void Stop();

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path = "video") const;
  // Every request received so far, in arrival order, and the count of connections.
  std::vector<std::string> Requests() const;
  int Connections() const { return connections_.load(); }
  // How many Digest challenges said stale=true.
  int StaleChallenges() const { return digest_ ? digest_->StaleChallenges() : 0; }

 private:
  struct CClient {
    int socket = -1;  // plain, or the camera's end of the TLS relay
    std::unique_ptr<CTlsRelay> relay;  // https only
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(CClient& client);
  bool ReadRequest(int socket, std::string& request);
  bool Authorized(const std::string& request) const;
  bool SendAll(int socket, const uint8_t* data, size_t size);
  bool SendAll(int socket, const std::string& text);
  // Waits until the given time or Stop; false on Stop.
  bool WaitUntil(std::chrono::steady_clock::time_point when);
  // The body of one part of a tick, from the loop's store when looping.
  std::shared_ptr<const std::vector<uint8_t>> Body(CCameraPartSource& source, EPartKind kind, uint32_t tick);
  void ReapClients(bool all);

  const CTestCameraOptions options_;
  const std::unique_ptr<CDigestLogin> digest_;  // null without a Digest login

  // Start and Stop's thread; the accept thread reads listener_ and
  // certificate_ between the two.
  int listener_ = -1;
  std::shared_ptr<const CServerCertificate> certificate_;  // https only
  std::string startError_;
  uint16_t port_ = 0;
  std::thread acceptThread_;

  // Atomic.
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};

  // Guarded by lock_ (a client's thread and done flag belong to it once listed).
  mutable std::mutex lock_;
  std::condition_variable wake_;  // notified by Stop
  std::list<std::unique_ptr<CClient>> clients_;
  std::vector<std::string> requests_;

  std::mutex loopLock_;  // guards loopBodies_
  std::map<std::pair<EPartKind, uint32_t>, std::shared_ptr<const std::vector<uint8_t>>> loopBodies_;
};
