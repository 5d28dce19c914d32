#include "session/connection_status.h"

#include "platform/debug_log.h"

namespace {
constexpr const char* kRetryingIn = ", retrying in ";
}  // namespace

std::string StatusText::Retrying(const std::string& reason, uint32_t pauseMs) {
  const uint32_t tenths = pauseMs < 100 ? 1 : (pauseMs + 50) / 100;
  const std::string when = tenths < 10 ? "0." + std::to_string(tenths) : std::to_string((pauseMs + 500) / 1000);
  return reason + kRetryingIn + when + " s";
}

std::string StatusText::RetryReason(const std::string& text) {
  const size_t at = text.rfind(kRetryingIn);
  return at == std::string::npos ? std::string() : text.substr(0, at);
}

void CConnectionStatus::Set(const std::string& text) {
  {
    std::lock_guard lk(lock_);
    if (text_ == text) return;
    text_ = text;
  }
  DebugLog(ELogLevel::Info, "status", "%s", text.empty() ? "idle" : text.c_str());
  if (observer_) observer_();
}

std::string CConnectionStatus::Text() const {
  std::lock_guard lk(lock_);
  return text_;
}
