#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "session/connection_status.h"
#include "session/reconnect_policy.h"
#include "session/stream_receiver.h"

class COnvifClient;
class CRTSPClientConnection;

// The stream receiver of onvif:// camera URLs. On a thread of its own it
// asks the camera (ONVIF, SOAP over HTTP) for the RTSP URL of the chosen
// media profile, then plays that URL with an RTSP receiver, with the
// onvif:// URL's credentials put in. A camera that cannot be reached or
// refuses is asked again after the reconnect policy's pauses; a stream that
// fails kFailuresBeforeLookup times in a row without a picture is looked up
// again (a camera that restarted may hand out another URL).
//
// Status: "looking up the camera's stream", the lookup's failure ("ONVIF:
// not authorized, retrying in 2 s"), then the RTSP receiver's own texts.
// Initialize, Start, Stop and destruction belong to one thread (the
// session's); Stop is prompt in every state and ends the lookup thread.
class COnvifReceiver : public IStreamReceiver {
 public:
  static constexpr int kFailuresBeforeLookup = 3;

  COnvifReceiver();
  ~COnvifReceiver() override;
  COnvifReceiver(const COnvifReceiver&) = delete;
  COnvifReceiver& operator=(const COnvifReceiver&) = delete;

  bool Initialize(CReceiverParams params) override;
  bool Start() override;
  bool Stop() override;

  // Tests shorten the pauses; the product keeps the policy's own. Before Start.
  void SetBackoff(CBackoff faults, CBackoff refusals);
  void SetRtspBackoff(CBackoff faults, CBackoff refusals);
  void SetRtspSilenceLimitMs(uint32_t ms);

 private:
  void Run();
  void RunAttempts();
  // Plays the stream until Stop, or until it has failed often enough to
  // look the camera up again; then the pause before that lookup.
  bool Play(const std::string& streamUrl, CReconnectPolicy& policy);
  // False when Stop came first.
  bool Pause(uint32_t ms);
  void OnRtspStatus();
  void PassRtspStatus();
  void SetStatus(const std::string& text);

  // Set before the thread starts, then read-only.
  CReceiverParams params_;
  CBackoff faults_ = CReconnectPolicy::kRtspFaults;
  CBackoff refusals_ = CReconnectPolicy::kRefusals;
  CBackoff rtspFaults_ = CReconnectPolicy::kRtspFaults;
  CBackoff rtspRefusals_ = CReconnectPolicy::kRefusals;
  uint32_t rtspSilenceLimitMs_ = CReconnectPolicy::kStallTimeoutMs;

  // The RTSP receiver reports here; its observer passes each text on.
  CConnectionStatus rtspStatus_;

  // Guarded by lock_.
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  COnvifClient* lookup_ = nullptr;  // the lookup in progress, for Stop to cancel
  int failures_ = 0;                // RTSP attempts failed since the last picture
  bool sawPictures_ = false;
  std::string lastFailure_;  // the RTSP receiver's last reason

  std::thread thread_;  // the session thread's
};
