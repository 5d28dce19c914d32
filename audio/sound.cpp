#include "audio/sound.h"

#include <algorithm>
#include <limits>
#include <new>

CSound::CSound(CFrameQueue* queue, CStreamStatistics* statistics, uint32_t frameBufferSize, std::string dumpFileBase,
               int32_t dumpMode)
    : CProcessingThread(EThreadPriority::Highest, queue, statistics, frameBufferSize, std::move(dumpFileBase),
                        dumpMode),
      frameBufferSize_(frameBufferSize) {}

CSound::~CSound() { Stop(); }

bool CSound::Configure(uint32_t ringCapacity, uint32_t jitterMs, ISoundDevice* device) {
  if (Queue() == nullptr) return false;
  constexpr uint32_t kMax = std::numeric_limits<int32_t>::max();
  // A capacity beyond 32 bits cannot be allocated either: the ring stays unready.
  ringCapacity_ = static_cast<int32_t>(std::min(ringCapacity, kMax));
  // Any jitter beyond the player's limit is refused by the player alike.
  jitterMs_ = static_cast<int32_t>(std::min(jitterMs, 100000u));
  device_ = device;
  return true;
}

void CSound::Start() {
  if (IsRunning()) return;
  // Without storage the ring stays unready and frames only pass through.
  ring_.Allocate(ringCapacity_);
  // Uninitialised: the decode buffer is as large as the largest frame, and
  // only the pages that frames reach are ever committed.
  decodeSize_ = static_cast<int32_t>(std::min<uint32_t>(frameBufferSize_, std::numeric_limits<int32_t>::max()));
  decode_.reset(decodeSize_ > 0 ? new (std::nothrow) int16_t[static_cast<size_t>(decodeSize_)] : nullptr);
  if (!decode_) decodeSize_ = 0;
  currentRate_.store(0, std::memory_order_relaxed);
  CProcessingThread::Start();
}

void CSound::Stop() {
  CProcessingThread::Stop();
  player_.Close();
  decode_.reset();
  decodeSize_ = 0;
  ring_.Reset();
}

void CSound::ProcessFrame(const uint8_t* data, uint32_t size, std::string codec, int64_t /*timestamp*/) {
  if (!decode_) return;
  CAudioFormat format;
  if (!AudioFormatOf(codec, &format)) return;
  const int32_t samples = Convert(data, size, format);
  if (format.rate != currentRate_.load(std::memory_order_relaxed)) OpenPlayer(format.rate);
  ring_.Write(decode_.get(), samples);
  if (Statistics() != nullptr) Statistics()->AddAudioFrame(samples);
}

void CSound::OpenPlayer(int32_t rate) {
  player_.Close();
  // Tried once per rate: a device that cannot play leaves the channel silent
  // until the rate changes.
  player_.Open(device_, kBlockMs, jitterMs_ + 60, jitterMs_, jitterMs_ + 1060, rate, &ring_);
  currentRate_.store(rate, std::memory_order_relaxed);
}

int32_t CSound::Convert(const uint8_t* data, uint32_t size, const CAudioFormat& format) {
  // Into the decode buffer, never in place: the frame is shared with the
  // queue's other readers. A frame longer than the buffer is cut to it.
  return ConvertAudioSamples(data, size, format, codec_, decode_.get(), decodeSize_);
}
