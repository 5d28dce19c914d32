#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_format.h"
#include "audio/g711_codec.h"
#include "audio/play_sound.h"
#include "audio/sample_ring.h"
#include "platform/sound/sound_device.h"
#include "video/processing_thread.h"

// The audio channel: turns each audio frame into 16-bit mono samples (G.711
// expansion, big-endian L16, raw host-order samples), appends them to the
// sample ring and plays the ring through the player, which it (re)opens at
// each frame's sample rate. Counts frames and samples in the statistics.
class CSound : public CProcessingThread {
 public:
  static constexpr int32_t kBlockMs = 30;

  CSound(CFrameQueue* queue, CStreamStatistics* statistics, uint32_t frameBufferSize, std::string dumpFileBase,
         int32_t dumpMode);
  ~CSound() override;

  // Once, before Start: ring capacity in samples (AudioBufferSize), the
  // jitter window J in ms (MaxAudioJitter_ms) and the sound device (null:
  // no sound; frames are still taken and counted). False without a queue.
  bool Configure(uint32_t ringCapacity, uint32_t jitterMs, ISoundDevice* device);
  void Start() override;
  void Stop() override;

  // Any thread: the rate the player was last opened for (0: none yet) and
  // whether it plays.
  int32_t CurrentRate() const { return currentRate_.load(std::memory_order_relaxed); }
  bool Playing() const { return player_.Running(); }

 protected:
  void ProcessFrame(const uint8_t* data, uint32_t size, std::string codec, int64_t timestamp) override;
  const char* WorkerName() const override { return "tavrel-audio"; }

 private:
  // Samples of the frame in the decode buffer (at most its size), mono.
  int32_t Convert(const uint8_t* data, uint32_t size, const CAudioFormat& format);
  void OpenPlayer(int32_t rate);

  // Set by Configure, before the worker exists.
  const uint32_t frameBufferSize_;
  int32_t jitterMs_ = 0;
  int32_t ringCapacity_ = 0;
  ISoundDevice* device_ = nullptr;

  CSampleRing ring_;  // before the player: the playback thread reads it until Close
  CPlaySound player_;

  // Worker thread only while started; Start and Stop on the session thread.
  CG711Codec codec_;
  std::unique_ptr<int16_t[]> decode_;
  int32_t decodeSize_ = 0;

  // Atomic: written by the worker, read by any thread.
  std::atomic<int32_t> currentRate_{0};
};
