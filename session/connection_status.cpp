/*
 * Builds retry and oversize texts, and keeps a receiver's text with a key-frame flag under a lock;
 * each setter saves the composed text before changing state, and Changed logs and notifies only
 * when the composed text differs.
 */
#include "session/connection_status.h"

#include "platform/debug_log.h"

namespace {
constexpr const char* kRetryingIn = ", retrying in ";
}  // namespace

std::string StatusText::Retrying(const std::string& reason, uint32_t pauseMs) {
  // Rounds to tenths: 350 ms gives 4 tenths, shown as "0.4 s", and anything under 100 ms shows
  // "0.1" instead of "0.0"; 4000 ms gives 40 tenths, shown in whole seconds as "4 s".
  const uint32_t tenths = pauseMs < 100 ? 1 : (pauseMs + 50) / 100;
  const std::string when = tenths < 10 ? "0." + std::to_string(tenths) : std::to_string((pauseMs + 500) / 1000);
  return reason + kRetryingIn + when + " s";
}

std::string StatusText::RetryReason(const std::string& text) {
  // rfind takes the last separator, so a reason that itself contains it keeps everything before
  // the final one.
  const size_t at = text.rfind(kRetryingIn);
  return at == std::string::npos ? std::string() : text.substr(0, at);
}

std::string StatusText::TooLarge(uint64_t bytes, uint32_t frameBufferSize) {
  return "picture larger than the frame buffer: " + std::to_string(bytes) + " bytes, FrameBufferSize " +
         std::to_string(frameBufferSize);
}

std::string CConnectionStatus::ComposedLocked() const {
  return waitingForKeyFrame_ && text_ == StatusText::kPlaying ? StatusText::kWaitingForKeyFrame : text_;
}

void CConnectionStatus::Set(const std::string& text) {
  std::string before;
  {
    std::lock_guard lk(lock_);
    if (text_ == text) return;
    before = ComposedLocked();
    text_ = text;
  }
  // Runs outside the lock, so the observer may call Text without blocking on it.
  Changed(before);
}

void CConnectionStatus::SetWaitingForKeyFrame(bool waiting) {
  std::string before;
  {
    std::lock_guard lk(lock_);
    if (waitingForKeyFrame_ == waiting) return;
    before = ComposedLocked();
    waitingForKeyFrame_ = waiting;
  }
  Changed(before);
}

void CConnectionStatus::Changed(const std::string& before) {
  const std::string now = Text();
  if (now == before) return;
  DebugLog(ELogLevel::Info, "status", "%s", now.empty() ? "idle" : now.c_str());
  if (observer_) observer_();
}

std::string CConnectionStatus::Text() const {
  std::lock_guard lk(lock_);
  return ComposedLocked();
}
