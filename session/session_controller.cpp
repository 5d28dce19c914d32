/*
 * Builds a camera session in a fixed order and tears it down in a fixed order. StartSession stops
 * any earlier session, resets the statistics and makes the two frame queues. It then creates the
 * audio and video channels that read those queues, the recorder, the receiver and the sinks that
 * feed the queues, and starts the receiver last. StopSession stops the receiver before the sinks
 * and queues go. Callers hold the session lock around both; publishLock_ only guards the label and
 * channel pointers that painting threads copy. With transport "auto" over UDP, a timer restarts
 * the session over TCP when no video frame has arrived.
 */
#include "session/session_controller.h"

#include "platform/camera_url.h"
#include "platform/debug_log.h"
#include "platform/timer_service.h"
#include "record/recorder.h"
#include "session/media_format.h"
#include "video/processing_thread.h"


// Ignores the media type: each sink writes only into the queue it was given, which RegisterSinks
// picks by medium.
std::unique_ptr<IDataSink> ISessionFactory::CreateSink(const std::string& /*mediaType*/, CFrameQueue* queue) {
  return std::make_unique<CDataSink>(queue);
}

CStreamSessionController::CStreamSessionController(ISessionFactory& factory, CStreamStatistics& statistics,
                                                   ISessionView* view)
    : factory_(factory), statistics_(statistics), view_(view) {}

// Takes the session lock itself, so the teardown cannot overlap a fallback callback that holds it.
CStreamSessionController::~CStreamSessionController() {
  std::lock_guard lk(sessionLock_);
  StopSession();
}

bool CStreamSessionController::StartSession(const std::string& url, const std::string& transport) {
  try {
    return StartSessionSteps(url, transport);
  } catch (...) {
    // Out of memory or threads (a huge MaxFrames, say): a failed start; the
    // next StopSession removes what was made.
    DebugLog(ELogLevel::Error, "session", "start failed: %s", CurrentExceptionText());
    return false;
  }
}

bool CStreamSessionController::StartSessionSteps(const std::string& url, const std::string& transport) {
  // The workers of a running (or partly started) session still read its
  // queues: they go first.
  if (receiver_ || videoQueue_ || audioQueue_ || videoChannel_ || audioChannel_ || fallbackTimerId_ != 0)
    StopSession();
  // An empty URL only stops: the result is true with nothing running.
  if (url.empty()) return true;
  // Reset before anything can count, so the fallback check sees only this session's video frames.
  statistics_.Reset();
  videoQueue_ = std::make_unique<CFrameQueue>(settings_.maxFrames);
  audioQueue_ = std::make_unique<CFrameQueue>(settings_.maxFrames);

  std::unique_ptr<CProcessingThread> audio;
  const bool audioOk = factory_.CreateAudioChannel(audioQueue_.get(), &statistics_, settings_, audio);
  {
    // Published even when configuration failed, so StopSession finds and stops it.
    std::lock_guard lk(publishLock_);
    audioChannel_ = std::move(audio);
  }
  if (!audioOk) return false;
  // A null channel with true means the session runs without audio.
  if (audioChannel_) audioChannel_->Start();

  std::unique_ptr<CProcessingThread> video;
  const bool videoOk = factory_.CreateVideoChannel(videoQueue_.get(), &statistics_, settings_, video);
  {
    std::lock_guard lk(publishLock_);
    videoChannel_ = std::move(video);
  }
  if (!videoOk) return false;
  if (videoChannel_) {
    // The video channel gets the shared connection status before it starts.
    videoChannel_->SetConnectionStatus(&status_);
    videoChannel_->Start();
  }

  const EReceiverKind kind = IsRtspUrl(url)                ? EReceiverKind::Rtsp
                             : UrlScheme(url) == "onvif" ? EReceiverKind::Onvif
                                                         : EReceiverKind::Http;
  // Worked cases: HTTP leaves useTcp true, so it never arms the fallback. An onvif URL with "udp"
  // runs over UDP. An Rtsp kind whose scheme is "rtsp" with "auto" runs over UDP and arms the
  // timer below.
  bool useTcp = true;
  if (kind == EReceiverKind::Http) {
    SetLabel("HTTP");
  } else {
    // TLS and the HTTP tunnel carry RTP inside their own connection.
    useTcp = transport == "tcp" || (kind == EReceiverKind::Rtsp && UrlScheme(url) != "rtsp");
    SetLabel(useTcp ? "TCP" : "UDP");
  }
  // A reader like the channels: attached before the receiver pushes.
  recorder_ = std::make_unique<CRecorder>(videoQueue_.get(), audioQueue_.get(), kind == EReceiverKind::Rtsp);
  // The lambda reads recordingStopped_ each time it fires, not when the recorder is made.
  recorder_->SetStoppedCallback([this](const std::string& reason) {
    if (recordingStopped_) recordingStopped_(reason);
  });
  recorder_->Start();
  // May be null; the sinks are still registered, but nothing is started.
  receiver_ = factory_.CreateReceiver(kind);
  // Fills params_.sinks before the receiver gets its copy of params_ in Initialize.
  RegisterSinks(kind);

  params_.url = url;
  params_.useTcp = useTcp;
  params_.frameBufferSize = settings_.frameBufferSize;
  params_.status = &status_;
  params_.certificatePin = certificatePin_;
  params_.logins = &logins_;
  status_.Set(StatusText::kConnecting);
  if (receiver_) {
    receiver_->Initialize(params_);
    receiver_->Start();
  }
  // Kept so the fallback timer can restart the same URL.
  sessionUrl_ = url;

  // Only "auto" falls back: an explicit "udp" stays on UDP, and a TCP session never arms the
  // timer.
  if (!useTcp && transport == "auto") {
    // A non-zero id marks an armed fallback, which both StartSessionSteps and StopSessionSteps
    // test.
    fallbackTimerId_ = CTimerService::Instance().SetTimer(fallbackDelayMs_, 100, false,
                                                          [this](std::stop_token stop) { OnFallbackTimer(stop); });
  }
  return true;
}

void CStreamSessionController::RegisterSinks(EReceiverKind kind) {
  // Onvif shares RTSP's sinks: every kind but Http maps to kFromRtsp.
  const uint8_t receiver = kind == EReceiverKind::Http ? kFromHttp : kFromRtsp;
  for (const CMediaFormat& format : MediaFormats()) {
    // Formats whose receiver bits lack this kind get no sink.
    if ((format.receivers & receiver) == 0) continue;
    CFrameQueue* queue = format.medium == EMedium::Video ? videoQueue_.get() : audioQueue_.get();
    auto sink = factory_.CreateSink(format.mediaType, queue);
    // params_ holds the raw pointer while sinks_ owns the sink; a later format with the same media
    // type replaces the earlier entry in both.
    params_.sinks[format.mediaType] = sink.get();
    sinks_[format.mediaType] = std::move(sink);
  }
}

void CStreamSessionController::StopSession() {
  try {
    StopSessionSteps();
  } catch (...) {
    // A failing stop ends where it failed.
    DebugLog(ELogLevel::Error, "session", "stop failed: %s", CurrentExceptionText());
  }
}

void CStreamSessionController::StopSessionSteps() {
  SetLabel(std::string());
  if (fallbackTimerId_ != 0) {
    // The id is cleared before Cancel, so a callback that still gets the lock fails its id check
    // and returns.
    const uint32_t id = fallbackTimerId_;
    fallbackTimerId_ = 0;
    CTimerService::Instance().Cancel(id);
  }
  if (receiver_) {
    // Stopped first: once Stop returns, no receiver thread calls a sink, so sinks and queues can
    // go.
    receiver_->Stop();
    receiver_.reset();
  }
  // The copied pointers go before the sinks they point to.
  params_.sinks.clear();
  // In the map's order (clear alone makes no promise of one).
  for (auto& [type, sink] : sinks_) sink.reset();
  sinks_.clear();
  if (recorder_) {
    // After the receiver, so nothing more is pushed into the queues it reads.
    recorder_->Stop();
    recorder_.reset();
  }
  // Stop, then unpublish: a painter holding a copy keeps a stopped channel alive.
  if (videoChannel_) {
    // Stop runs outside publishLock_, so painters copying the pointer are not held up while it
    // stops.
    videoChannel_->Stop();
    std::lock_guard lk(publishLock_);
    videoChannel_.reset();
  }
  if (audioChannel_) {
    audioChannel_->Stop();
    std::lock_guard lk(publishLock_);
    audioChannel_.reset();
  }
  // An empty status is the idle state.
  status_.Set(std::string());
  // ResetImage comes before the queues go, and InvalidateWindow after, so the repaint shows the
  // idle picture.
  if (view_) view_->ResetImage();
  videoQueue_.reset();
  audioQueue_.reset();
  if (view_) view_->InvalidateWindow();
}

void CStreamSessionController::OnFallbackTimer(std::stop_token stop) {
  // Read before the wait; an id of 0 is refused below.
  const uint32_t myId = CTimerService::CurrentTimerId();
  // A stop that cancels this timer may hold the session lock while it waits
  // for this callback: give up as soon as the cancel is seen.
  if (!sessionLock_.LockUnlessStopped(stop)) return;
  // Adopts the lock that LockUnlessStopped took, so every return releases it.
  std::lock_guard lk(sessionLock_, std::adopt_lock);
  // A callback armed by an earlier session never touches a newer one.
  if (stop.stop_requested() || myId == 0 || myId != fallbackTimerId_) return;
  // Any video frame shows UDP works, so the session is left running.
  if (statistics_.VideoFramesTotal() != 0) return;
  const std::string url = sessionUrl_;
  StopSession();
  // "tcp" makes useTcp true, so the restarted session arms no new timer.
  StartSession(url, "tcp");
}

bool CStreamSessionController::StartRecording(const std::string& path, std::string* error) {
  if (!recorder_) {
    if (error) *error = "no session";
    return false;
  }
  return recorder_->StartRecording(path, error);
}

void CStreamSessionController::StopRecording() {
  if (recorder_) recorder_->StopRecording();
}

// False whenever no session runs.
bool CStreamSessionController::IsRecording() const { return recorder_ && recorder_->IsRecording(); }

void CStreamSessionController::SetLabel(std::string label) {
  std::lock_guard lk(publishLock_);
  protocolLabel_ = std::move(label);
}

std::string CStreamSessionController::ProtocolLabel() const {
  std::lock_guard lk(publishLock_);
  return protocolLabel_;
}

// Returns a copy, so the channel stays alive after unpublishing while a reader holds it.
std::shared_ptr<CProcessingThread> CStreamSessionController::VideoChannel() const {
  std::lock_guard lk(publishLock_);
  return videoChannel_;
}

std::shared_ptr<CProcessingThread> CStreamSessionController::AudioChannel() const {
  std::lock_guard lk(publishLock_);
  return audioChannel_;
}
