#pragma once
#include <gst/gst.h>
#include <gst/rtsp/gstrtspmessage.h>
#include <gst/sdp/gstsdpmessage.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tls/certificate_trust.h"
#include "rtsp/frame_sink.h"
#include "rtsp/qos_measurement.h"
#include "rtsp/sdp_streams.h"
#include "rtsp/wnd_usage_environment.h"
#include "session/reconnect_policy.h"
#include "session/stream_receiver.h"

// One attempt at an RTSP camera: an rtspsrc pipeline that sets up exactly
// the streams we have sinks for, hands every depayloaded frame to its sink
// the moment it is complete, measures reception and ends on an error, on
// the end of its last stream, or when its owner shuts it down.
//
// Threads: created, started, shut down and destroyed on the receiver's loop
// thread, whose main context gets the bus watch and the timers. GStreamer
// calls the stream-selection, SDP and pad handlers on its own threads, and
// each stream's frames arrive on that stream's thread.
class CRtspSession {
 public:
  struct COutcome {
    EConnectFailure failure = EConnectFailure::Fault;
    std::string reason;  // a status text; never with credentials
  };
  // Called on the loop thread once the attempt has ended by itself.
  using EndedCallback = std::function<void()>;

  // silenceLimitMs: how long the set-up and the streams may stay silent
  // before the attempt is given up.
  CRtspSession(const CReceiverParams& params, std::shared_ptr<CSinkGate> gate, CWndUsageEnvironment& console,
               GMainContext* context, uint32_t silenceLimitMs, EndedCallback ended);
  ~CRtspSession();
  CRtspSession(const CRtspSession&) = delete;
  CRtspSession& operator=(const CRtspSession&) = delete;

  // Builds the pipeline and starts the set-up; false when it cannot be built.
  bool Start();
  // Ends the attempt before it started (a check before it failed).
  void Fail(EConnectFailure failure, std::string reason);
  // Stops the pipeline (no stream thread runs afterwards) and writes the
  // reception report. Safe to call twice.
  void Shutdown();

  // Loop thread: why the attempt ended.
  const COutcome& Outcome() const { return outcome_; }
  // Any thread: frames handed to the sinks so far.
  uint64_t FramesDelivered() const;

 private:
  struct CStream;  // one selected subsession

  // GStreamer callbacks (static trampolines in the .cpp).
  bool OnSelectStream(guint index, GstCaps* caps);
  void OnSdp(GstSDPMessage* sdp);
  void OnBeforeSend(GstRTSPMessage* request);
  void OnNewManager(GstElement* manager);
  void OnPadAdded(GstPad* pad);
  bool OnBusMessage(GstMessage* message);
  void OnStreamEnded(guint index);
  void OnBye(guint index);
  bool OnTick();
  bool OnQosTimer();
  void BeginKeepAlive();
  void OnKeepAlive();

  void SetUpTls();
  bool BuildBranch(CStream& stream, GstPad* pad);
  void ConfigureSink(CStream& stream);
  bool ReadStats(size_t stream, CRtpReceptionStats& stats);
  void End(EConnectFailure failure, std::string reason);
  void EndWithError(GstMessage* message);
  void BeginQos();
  void Post(std::function<void(CRtspSession&)> task);
  CStream* FindStream(guint index);
  size_t SelectedStreams() const;

  const CReceiverParams params_;
  const std::shared_ptr<CSinkGate> gate_;
  CWndUsageEnvironment& console_;
  GMainContext* const context_;
  const uint32_t silenceLimitMs_;
  const EndedCallback ended_;
  const std::string shownUrl_;  // without credentials
  // rtsps://: judges the camera's certificate; called on GStreamer's thread
  // (thread-safe itself), read on the loop thread once the attempt failed.
  std::unique_ptr<CCertificateTrust> trust_;

  // Loop thread only.
  GstElement* pipeline_ = nullptr;
  GstElement* rtspsrc_ = nullptr;
  GSource* busWatch_ = nullptr;
  GSource* tick_ = nullptr;
  GSource* qosTimer_ = nullptr;
  GSource* keepAlive_ = nullptr;
  COutcome outcome_;
  bool over_ = false;
  bool playRequested_ = false;
  bool shutDown_ = false;
  bool playing_ = false;
  int64_t lastProgressUs_ = 0;
  uint64_t framesAtLastTick_ = 0;
  CQosMeasurement qos_;
  // Alive while the session is: posted tasks find out whether it still is.
  std::shared_ptr<CRtspSession*> self_;

  // Set once Start has set the session up. A callback on a GStreamer thread
  // reads it first (OnGStreamerThread): GStreamer's hand-over of the session
  // to its threads is invisible to ThreadSanitizer.
  std::atomic<bool> published_{false};
  static CRtspSession* OnGStreamerThread(gpointer self);

  // Guarded by lock_: written on GStreamer's threads during set-up. Each
  // callback on a GStreamer thread takes it before it reads anything else.
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<CStream>> streams_;  // selected subsessions, SDP order
  std::vector<CSdpStream> chosen_;                  // what the SDP offered that we take
  std::vector<CControlRewrite> rewrites_;           // SETUP URLs GStreamer would send otherwise
  unsigned sessionTimeoutSec_ = 0;                  // as the SETUP answer said; 0: not said
  GstElement* manager_ = nullptr;                  // rtpbin, for reception statistics
  bool sawSdp_ = false;
};
