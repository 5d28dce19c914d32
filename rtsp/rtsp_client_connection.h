#pragma once
#include <cstdint>
#include <memory>
#include <thread>

#include "rtsp/wnd_usage_environment.h"
#include "session/reconnect_policy.h"
#include "session/stream_receiver.h"

// The stream receiver of RTSP cameras. On a thread of its own, a GLib main
// loop runs one attempt at the camera after another (GStreamer's RTSP
// client does the protocol): every frame of every stream we have a sink for
// goes to that sink the moment it is complete. A camera that drops the
// session, goes silent or is not there yet is set up again after a pause
// that grows with every failure, until Stop.
//
// Initialize, Start, Stop and destruction belong to one thread (the
// session's); Stop may come at any moment and is prompt.
class CRTSPClientConnection : public IStreamReceiver {
 public:
  // The longest Stop waits for the loop thread; after it, the thread is
  // left to finish alone and no sink is ever called again.
  static constexpr uint32_t kStopWaitMs = 3000;

  CRTSPClientConnection();
  ~CRTSPClientConnection() override;
  CRTSPClientConnection(const CRTSPClientConnection&) = delete;
  CRTSPClientConnection& operator=(const CRTSPClientConnection&) = delete;

  bool Initialize(CReceiverParams params) override;
  bool Start() override;
  bool Stop() override;

  // The diagnostic console; set its observer before Start.
  CWndUsageEnvironment& Environment();
  // Tests shorten the pauses and the silence that counts as a stall; the
  // product keeps the policy's own. Before Start.
  void SetBackoff(CBackoff faults, CBackoff refusals);
  void SetSilenceLimitMs(uint32_t ms);

 private:
  struct CLoop;
  std::shared_ptr<CLoop> loop_;
  std::thread thread_;
  bool stopped_ = false;
};
