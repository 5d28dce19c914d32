#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/stoppable_lock.h"
#include "session/data_sink.h"
#include "session/frame_queue.h"
#include "session/session_settings.h"
#include "session/stream_receiver.h"
#include "stats/stream_statistics.h"

class CProcessingThread;
class CRecorder;

// Onvif: an onvif:// URL, whose receiver looks the RTSP stream up and plays
// it; it gets RTSP's sinks.
enum class EReceiverKind { Http, Rtsp, Onvif };

// Makes the parts of a session. The control plugs in the real receivers and
// channels; tests plug in recording fakes.
class ISessionFactory {
 public:
  virtual ~ISessionFactory() = default;
  // Create and configure a channel. The channel is handed out through
  // `channel` even when its configuration fails (the result is then false),
  // so that the next stop removes it. A null channel with true means the
  // session runs without that medium.
  virtual bool CreateAudioChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                                  std::unique_ptr<CProcessingThread>& channel) = 0;
  virtual bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                                  std::unique_ptr<CProcessingThread>& channel) = 0;
  // Null: this kind of receiver is not available; the session delivers nothing.
  virtual std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind kind) = 0;
  // The default makes a CDataSink on the queue.
  virtual std::unique_ptr<IDataSink> CreateSink(const std::string& mediaType, CFrameQueue* queue);
};

// What the session tells the view when it stops.
class ISessionView {
 public:
  virtual ~ISessionView() = default;
  virtual void ResetImage() = 0;        // forget the last picture
  virtual void InvalidateWindow() = 0;  // repaint (the idle picture)
};

// Turns a URL into a running session (queues, channels, sinks, receiver) and
// tears it down in a fixed order. Start and stop run under the session lock,
// which the callers take (the control's URL setter and window destruction);
// the fallback timer takes it itself.
class CStreamSessionController {
 public:
  static constexpr uint32_t kFallbackDelayMs = 5000;

  CStreamSessionController(ISessionFactory& factory, CStreamStatistics& statistics, ISessionView* view = nullptr);
  ~CStreamSessionController();
  CStreamSessionController(const CStreamSessionController&) = delete;
  CStreamSessionController& operator=(const CStreamSessionController&) = delete;

  CStoppableLock& SessionLock() { return sessionLock_; }
  void SetSettings(const CSessionSettings& settings) { settings_ = settings; }
  const CSessionSettings& Settings() const { return settings_; }
  // Tests shorten the fallback delay; the product keeps kFallbackDelayMs.
  void SetFallbackDelayMs(uint32_t ms) { fallbackDelayMs_ = ms; }
  // For the sessions started from now on; under the session lock.
  void SetCertificatePin(const std::string& digits) { certificatePin_ = digits; }

  // url is UTF-8; transport is "auto", "tcp" or "udp". Stops a running or
  // partly started session first. False only when a channel could not be
  // configured; the next StopSession cleans up.
  bool StartSession(const std::string& url, const std::string& transport);
  void StopSession();

  // Recording what the running session receives (see record/recorder.h),
  // under the session lock. StartRecording is false with a reason when no
  // session runs, one is being recorded, or the file cannot be created.
  // A recording ends with its session.
  bool StartRecording(const std::string& path, std::string* error);
  void StopRecording();
  bool IsRecording() const;
  // Called once when a recording ends: an empty reason when asked for,
  // otherwise why (a failed write, a disk too slow, the session ended). It
  // runs on the recorder's reading or writing thread, or on the thread that
  // stopped the recording or the session (which may hold the session lock):
  // it must not take the session lock. Set before the first session.
  void SetRecordingStoppedCallback(std::function<void(const std::string& reason)> callback) {
    recordingStopped_ = std::move(callback);
  }

  // Readable from any thread (painting): copies taken under a small lock, so
  // a channel stays alive while it is being read.
  std::string ProtocolLabel() const;
  std::shared_ptr<CProcessingThread> VideoChannel() const;
  std::shared_ptr<CProcessingThread> AudioChannel() const;
  // What the receiver last said about its connection; empty while idle.
  CConnectionStatus& Status() { return status_; }

  // Session-thread views, for the control and tests.
  bool HasReceiver() const { return receiver_ != nullptr; }
  uint32_t FallbackTimerId() const { return fallbackTimerId_; }
  const CReceiverParams& ReceiverParams() const { return params_; }
  CFrameQueue* VideoQueue() const { return videoQueue_.get(); }
  CFrameQueue* AudioQueue() const { return audioQueue_.get(); }

 private:
  void OnFallbackTimer(std::stop_token stop);
  void SetLabel(std::string label);
  void RegisterSinks(EReceiverKind kind);
  bool StartSessionSteps(const std::string& url, const std::string& transport);
  void StopSessionSteps();

  ISessionFactory& factory_;
  CStreamStatistics& statistics_;
  ISessionView* view_;
  CSessionSettings settings_;  // set before the first session starts

  // Guarded by sessionLock_, which the callers of StartSession and
  // StopSession hold (see above); the fallback timer's wait for it ends when
  // its Cancel begins.
  CStoppableLock sessionLock_;
  std::unique_ptr<IStreamReceiver> receiver_;
  CReceiverParams params_;
  std::map<std::string, std::unique_ptr<IDataSink>> sinks_;
  std::unique_ptr<CFrameQueue> videoQueue_;
  std::unique_ptr<CFrameQueue> audioQueue_;
  std::shared_ptr<CProcessingThread> videoChannel_;
  std::shared_ptr<CProcessingThread> audioChannel_;
  std::unique_ptr<CRecorder> recorder_;
  std::function<void(const std::string&)> recordingStopped_;
  std::string sessionUrl_;
  uint32_t fallbackTimerId_ = 0;
  uint32_t fallbackDelayMs_ = kFallbackDelayMs;
  std::string certificatePin_;

  // Thread-safe itself: the receiver sets it, anyone reads it.
  CConnectionStatus status_;
  // Thread-safe itself: receivers of this control's sessions read and set it.
  CLoginMemory logins_;

  // Guarded by publishLock_ for readers (painting); written under the
  // session lock as well. videoChannel_ and audioChannel_ above too.
  mutable std::mutex publishLock_;
  std::string protocolLabel_;
};
