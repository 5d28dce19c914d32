#include "audio/play_sound.h"

#include <new>
#include <system_error>

#include "platform/debug_log.h"
#include "platform/thread_name.h"

CPlaySound::~CPlaySound() { Close(); }

bool CPlaySound::Open(ISoundDevice* device, int32_t blockMs, int32_t targetLeadMs, int32_t minimumLeadMs,
                      int32_t bufferMs, int32_t rate, CSampleRing* ring) {
  if (IsOpen() || device == nullptr || ring == nullptr) return false;
  const auto window = CJitterWindow::Make(blockMs, targetLeadMs, minimumLeadMs, bufferMs, rate);
  if (!window) return false;
  buffer_ = device->CreateBuffer(rate, static_cast<uint32_t>(window->bufferSize) * 2);
  if (!buffer_) return false;
  try {
    feeder_ = std::make_unique<CSoundFeeder>(*ring, *buffer_, *window);
    stopRequested_.store(false, std::memory_order_release);
    timer_.Set(static_cast<uint32_t>(window->periodMs));
    thread_ = std::thread([this] { PlaybackLoop(); });
  } catch (const std::bad_alloc&) {
    Close();
    return false;
  } catch (const std::system_error&) {
    Close();
    return false;
  }
  return true;
}

void CPlaySound::Close() {
  // Seen by the playback thread wherever it is, also before its first tick:
  // the flag before it starts to play, the stopped timer in every wait.
  stopRequested_.store(true, std::memory_order_release);
  timer_.Stop();
  if (thread_.joinable()) thread_.join();
  running_.store(false, std::memory_order_release);
  feeder_.reset();
  buffer_.reset();  // closes the device stream
}

void CPlaySound::PlaybackLoop() {
  SetCurrentThreadName("tavrel-play");
  try {
    if (stopRequested_.load(std::memory_order_acquire) || !feeder_->Begin()) {
      feeder_->End();
      return;
    }
    running_.store(true, std::memory_order_release);
    while (timer_.Wait() == CWaitableTimer::EWaitResult::Tick) {
      if (stopRequested_.load(std::memory_order_acquire) || !feeder_->Tick()) break;
    }
    feeder_->End();
  } catch (...) {
    // The player goes quiet until it is reopened.
    DebugLog(ELogLevel::Error, "sound", "playback ended: %s", CurrentExceptionText());
  }
  running_.store(false, std::memory_order_release);
}
