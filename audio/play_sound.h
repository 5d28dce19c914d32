#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "audio/sample_ring.h"
#include "audio/sound_feeder.h"
#include "platform/sound/sound_device.h"
#include "platform/waitable_timer.h"

// The player: a looping buffer on the sound device and a playback thread that
// tops it up from the sample ring once per tick (CSoundFeeder).
//
// Open and Close are called by one thread at a time: the audio worker while
// it runs, the session thread after it has ended. Close waits for the
// playback thread.
class CPlaySound {
 public:
  CPlaySound() = default;
  virtual ~CPlaySound();
  CPlaySound(const CPlaySound&) = delete;
  CPlaySound& operator=(const CPlaySound&) = delete;

  // False when already open, when the window cannot work (CJitterWindow),
  // when the device gives no buffer (null device: no sound wanted) or when
  // memory or a thread cannot be had; nothing stays open then.
  bool Open(ISoundDevice* device, int32_t blockMs, int32_t targetLeadMs, int32_t minimumLeadMs, int32_t bufferMs,
            int32_t rate, CSampleRing* ring);
  void Close();

  bool IsOpen() const { return thread_.joinable(); }
  // Any thread: true from the first tick's start of play until playback ends.
  bool Running() const { return running_.load(std::memory_order_acquire); }

 private:
  void PlaybackLoop();

  // Opener's thread only.
  std::thread thread_;
  std::unique_ptr<CLoopingSoundBuffer> buffer_;
  std::unique_ptr<CSoundFeeder> feeder_;
  CWaitableTimer timer_;  // thread-safe; Stop wakes the playback thread for good

  // Atomic.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
};
