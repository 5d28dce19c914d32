#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "http/http_authenticator.h"
#include "http/network_connection.h"
#include "session/login_memory.h"
#include "session/connection_status.h"
#include "session/reconnect_policy.h"

// What the bytes received so far on one connection say about the camera's answer.
struct CAnswerVerdict {
  enum EKind {
    Pending,  // nothing decided yet
    Media,    // at least one complete part arrived
    Refused,  // the camera said no; the connection is of no further use
  };
  EKind kind = Pending;  // Media: at least one complete part reached a sink
  std::string reason;  // Refused: short text for the user, e.g. "401 Unauthorized"
  // Not Refused: non-empty when a part was dropped as too large, the text
  // saying why (StatusText::TooLarge).
  std::string dropped;
  // Refused: the values of the answer's WWW-Authenticate lines, as sent.
  std::vector<std::string> challenges;
};

class CIPCameraReceiveNotify {
 public:
  virtual ~CIPCameraReceiveNotify() = default;
  // On the receive thread; same bytes as CNetworkConnectionNotify::OnData.
  // The verdict steers the reconnect policy.
  virtual CAnswerVerdict OnData(const uint8_t* bytes, int32_t count) = 0;
  // On the receive thread after the connection's last OnData: what the
  // bytes received say now that no more follow.
  virtual CAnswerVerdict OnEnd() { return {}; }
  // A new connection is about to be opened (the first one too): the bytes
  // that follow start a new response, and no frame continues an earlier one.
  // Called on the supervising thread while no receive thread runs, so never
  // at the same time as OnData.
  virtual void OnReconnect() = 0;
};

// How the transport reaches a camera. Tests shorten the times; the product
// keeps the defaults.
struct CTransportSettings {
  uint32_t receiveBufferSize = 10000;
  uint32_t connectTimeoutMs = 5000;
  CBackoff faults = CReconnectPolicy::kHttpFaults;
  CBackoff refusals = CReconnectPolicy::kRefusals;
  uint32_t stallTimeoutMs = CReconnectPolicy::kStallTimeoutMs;
  // Resolves a host name; empty: the system's lookup. It runs on a thread of
  // its own that may outlive the transport, so it must own what it uses.
  std::function<bool(const std::string& host, uint32_t& address)> lookup;
};

// Keeps one camera connected for as long as it runs: a supervising thread of
// its own resolves the host, connects, watches the connection and, when the
// connection is lost, cannot be made, stalls or is refused, tries again after
// the pause the reconnect policy gives. A connection stalls when no whole
// part reaches a sink for the stall time, however many bytes arrive (parts
// too large to keep, say). A refusal with a challenge that the next request
// can answer is tried again at once instead (see CHttpAuthenticator), and
// the scheme the camera asked for is kept in the login memory for the
// connections and sessions that follow. Never gives up before Stop. At most
// one connection exists at a time. It reports its state to the status (the
// StatusText texts, the camera's refusal, never the URL or its credentials).
//
// Start and Stop are called by the owner's thread and are exclusive; Stop
// returns promptly whatever the supervisor is doing (a pause, a lookup, a
// connect), and after it no notify call runs or starts.
//
// An https:// URL is played over TLS: certificatePin (64 lower-case hex
// digits) names the one certificate to accept, or, empty, the CA store
// decides (CCertificateTrust). A refused certificate counts as a refusal.
class CIPCameraReceive : public CNetworkConnectionNotify {
 public:
  // logins (not owned; may be null) outlives the receiver.
  CIPCameraReceive(std::string url, CTransportSettings settings, CIPCameraReceiveNotify* notify,
                   CConnectionStatus* status, CLoginMemory* logins = nullptr, std::string certificatePin = {});
  ~CIPCameraReceive() override;
  CIPCameraReceive(const CIPCameraReceive&) = delete;
  CIPCameraReceive& operator=(const CIPCameraReceive&) = delete;

  // Starts the supervising thread and returns at once; the first connect
  // happens there. False (status "bad URL") when the URL names no camera, or
  // when already started.
  bool Start();
  void Stop();

  // CNetworkConnectionNotify, on the receive thread.
  void OnData(const uint8_t* bytes, int32_t count) override;
  void OnClosed() override;

 private:
  struct CAttemptEnd {
    EConnectFailure failure = EConnectFailure::Fault;
    std::string reason;
    bool answerAtOnce = false;  // a challenge the next request answers: no pause
  };
  // What an attempt works with, supervisor thread only.
  struct CAttemptState {
    CReconnectPolicy policy;
    CHttpAuthenticator auth;
  };

  void Run(std::stop_token stop);
  // One connection from lookup to its end; false when stopped.
  bool Attempt(std::stop_token stop, CAttemptState& state, CAttemptEnd& end);
  bool Lookup(std::stop_token stop, uint32_t& address, bool& found);
  // Waits for the connection to end; false when stopped.
  bool Watch(std::stop_token stop, CAttemptState& state, CAttemptEnd& end);
  // On the receive thread: tells the supervisor what a verdict says.
  void Note(CAnswerVerdict verdict);
  void SetStatus(const std::string& text);
  static int64_t NowMs();

  // The camera's name in the login memory.
  std::string LoginKey() const;

  const std::string url_;
  const CTransportSettings settings_;
  const std::string certificatePin_;
  CIPCameraReceiveNotify* const notify_;
  CConnectionStatus* const status_;
  CLoginMemory* const logins_;

  std::mutex startStopLock_;  // makes Start and Stop exclusive; guards thread_
  std::jthread thread_;
  CUrlParts parts_;  // written by Start before the supervisor starts, then read by it only

  // Guarded by lock_; what the receive thread tells the supervisor about the
  // current connection, reset before each connection opens.
  std::mutex lock_;
  std::condition_variable_any changed_;
  bool closed_ = false;
  bool mediaSeen_ = false;
  bool refused_ = false;
  std::string refusal_;
  std::vector<std::string> challenges_;
  std::string dropped_;       // why the latest part too large was dropped
  bool droppedNew_ = false;   // ... not yet shown
  int64_t droppedMs_ = 0;     // ... and when (steady ms)

  // Receive thread only (reset by the supervisor before each connection opens).
  bool mediaNoted_ = false;  // the supervisor was told of this connection's first part
  bool dropRest_ = false;    // refused: the rest of the answer is not read

  // Atomic: when the latest usable part arrived (steady ms), or the
  // connection opened.
  std::atomic<int64_t> lastPartMs_{0};
};
