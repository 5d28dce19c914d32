#include "rtsp/onvif_receiver.h"

#include "http/onvif_client.h"
#include "http/onvif_url.h"
#include "platform/camera_url.h"
#include "platform/debug_log.h"
#include "platform/thread_name.h"
#include "rtsp/rtsp_client_connection.h"

namespace {
// An RTSP failure the camera answered (a status code, no stream we can
// play) waits the refusal pauses; anything else is a fault.
EConnectFailure KindOf(const std::string& rtspReason) {
  // A reason starting with a digit, such as a "404 ..." status, or "no supported stream" counts as
  // a refusal; "timed out" counts as a fault.
  const bool refusal = (!rtspReason.empty() && rtspReason[0] >= '1' && rtspReason[0] <= '9') ||
                       rtspReason == "no supported stream";
  return refusal ? EConnectFailure::Refusal : EConnectFailure::Fault;
}
}  // namespace

COnvifReceiver::COnvifReceiver() {
  rtspStatus_.SetObserver([this] { OnRtspStatus(); });
}

COnvifReceiver::~COnvifReceiver() { Stop(); }

bool COnvifReceiver::Initialize(CReceiverParams params) {
  // Parameters are frozen once the thread exists, since that thread reads them without the lock.
  if (thread_.joinable()) return false;
  params_ = std::move(params);
  return true;
}

bool COnvifReceiver::Start() {
  {
    std::lock_guard lk(lock_);
    // stopping_ never goes back to false, so a stopped receiver cannot start again.
    if (thread_.joinable() || stopping_) return false;
  }
  try {
    // If the thread cannot be created, Start still reports success.
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // No thread: the session simply delivers nothing.
    DebugLog(ELogLevel::Error, "onvif", "no lookup thread: %s", CurrentExceptionText());
  }
  return true;
}

bool COnvifReceiver::Stop() {
  {
    std::lock_guard lk(lock_);
    stopping_ = true;
    // Done under lock_, which RunAttempts also holds when it clears lookup_, so the client cannot
    // leave scope between this check and Cancel.
    if (lookup_ != nullptr) lookup_->Cancel();
  }
  // Ends both Play's wait for failures and any Pause.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  return true;
}

void COnvifReceiver::SetBackoff(CBackoff faults, CBackoff refusals) {
  faults_ = faults;
  refusals_ = refusals;
}

void COnvifReceiver::SetRtspBackoff(CBackoff faults, CBackoff refusals) {
  rtspFaults_ = faults;
  rtspRefusals_ = refusals;
}

void COnvifReceiver::SetRtspSilenceLimitMs(uint32_t ms) { rtspSilenceLimitMs_ = ms; }

void COnvifReceiver::SetStatus(const std::string& text) {
  if (params_.status != nullptr) params_.status->Set(text);
}

void COnvifReceiver::Run() {
  SetCurrentThreadName("tavrel-onvif");
  try {
    RunAttempts();
  } catch (...) {
    DebugLog(ELogLevel::Error, "onvif", "lookup thread failed: %s", CurrentExceptionText());
  }
}

void COnvifReceiver::RunAttempts() {
  const std::string shownUrl = RedactUrl(params_.url);
  COnvifTarget target;
  // An unreadable URL ends the thread with a status and no retries.
  if (!ReadOnvifUrl(params_.url, target)) {
    SetStatus(StatusText::kBadUrl);
    return;
  }
  target.certificatePin = params_.certificatePin;
  // Kept across lookups so pauses build up; Play resets it once pictures were seen.
  CReconnectPolicy policy(faults_, refusals_);
  for (;;) {
    SetStatus(StatusText::kLookingUp);
    COnvifClient client(target);
    {
      std::lock_guard lk(lock_);
      // Checking stopping_ and publishing lookup_ under one lock means either Stop sees this
      // client to cancel, or this sees stopping_.
      if (stopping_) return;
      lookup_ = &client;
    }
    COnvifStream stream;
    COnvifFailure failure;
    const bool found = client.LookUp(stream, failure);
    {
      std::lock_guard lk(lock_);
      lookup_ = nullptr;
      if (stopping_) return;
    }
    if (!found) {
      const uint32_t pauseMs = policy.NextPauseMs(failure.kind);
      DebugLog(ELogLevel::Info, "onvif", "%s: %s", shownUrl.c_str(), failure.reason.c_str());
      SetStatus(StatusText::Retrying(failure.reason, pauseMs));
      if (!Pause(pauseMs)) return;
      continue;
    }
    DebugLog(ELogLevel::Info, "onvif", "%s: profile %s (%s) of %s streams at %s", shownUrl.c_str(),
             stream.profileToken.c_str(), stream.profileName.c_str(), stream.media2 ? "Media2" : "Media",
             RedactUrl(stream.uri).c_str());
    // Play returns false only when Stop came; otherwise the loop looks the camera up again.
    if (!Play(StreamUrlWithCredentials(stream.uri, target), policy)) return;
  }
}

bool COnvifReceiver::Play(const std::string& streamUrl, CReconnectPolicy& policy) {
  {
    std::lock_guard lk(lock_);
    failures_ = 0;
    sawPictures_ = false;
    lastFailure_.clear();
  }
  // The last receiver's last text must not hide this one's first.
  rtspStatus_.Set(std::string());
  auto rtsp = std::make_unique<CRTSPClientConnection>();
  rtsp->SetBackoff(rtspFaults_, rtspRefusals_);
  rtsp->SetSilenceLimitMs(rtspSilenceLimitMs_);
  CReceiverParams params = params_;
  params.url = streamUrl;
  params.status = &rtspStatus_;
  // TLS and the HTTP tunnel carry RTP inside their own connection.
  if (UrlScheme(streamUrl) != "rtsp") params.useTcp = true;
  rtsp->Initialize(std::move(params));
  rtsp->Start();

  std::unique_lock lk(lock_);
  // Waits until Stop, or until PassRtspStatus has counted kFailuresBeforeLookup failures without a
  // picture in between.
  wake_.wait(lk, [this] { return stopping_ || failures_ >= kFailuresBeforeLookup; });
  const bool stopping = stopping_;
  const bool sawPictures = sawPictures_;
  const std::string reason = lastFailure_;
  lk.unlock();
  // Its status texts pass through its gate, which its Stop closes: none
  // comes after this.
  rtsp->Stop();
  rtsp.reset();
  if (stopping) return false;
  // A stream that showed pictures starts the policy over, so the next pause is the policy's first
  // one.
  if (sawPictures) policy.Reset();
  const uint32_t pauseMs = policy.NextPauseMs(KindOf(reason));
  DebugLog(ELogLevel::Info, "onvif", "%s: the stream failed %d times (%s); looking the camera up again",
           RedactUrl(params_.url).c_str(), kFailuresBeforeLookup, reason.c_str());
  SetStatus(StatusText::Retrying(reason, pauseMs));
  return Pause(pauseMs);
}

bool COnvifReceiver::Pause(uint32_t ms) {
  std::unique_lock lk(lock_);
  // True only when the full pause went by; a pause of 0 returns at once unless Stop came.
  return !wake_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// On the RTSP receiver's loop thread, inside its gate.
void COnvifReceiver::OnRtspStatus() {
  // Keeps exceptions out of the RTSP receiver's loop thread.
  try {
    PassRtspStatus();
  } catch (...) {
    DebugLog(ELogLevel::Error, "onvif", "status not passed on: %s", CurrentExceptionText());
  }
}

void COnvifReceiver::PassRtspStatus() {
  const std::string text = rtspStatus_.Text();
  // Empty texts, such as the one Play sets before a new receiver starts, are neither shown nor
  // counted.
  if (text.empty()) return;
  SetStatus(text);
  // Only texts carrying a retry reason count as failures; other texts are just passed on.
  const std::string reason = StatusText::RetryReason(text);
  bool lookUpAgain = false;
  {
    std::lock_guard lk(lock_);
    if (text == StatusText::kPlaying) {
      sawPictures_ = true;
      failures_ = 0;
    } else if (!reason.empty()) {
      lastFailure_ = reason;
      // With kFailuresBeforeLookup at 3, the first two failures record the reason and only the
      // third wakes the lookup thread.
      lookUpAgain = ++failures_ >= kFailuresBeforeLookup;
    }
  }
  if (lookUpAgain) wake_.notify_all();
}
