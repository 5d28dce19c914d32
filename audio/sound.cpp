#include "audio/sound.h"

#include <algorithm>
#include <cstring>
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
  // A frame longer than the decode buffer is cut to it.
  const uint32_t frameSamples = size / static_cast<uint32_t>(format.bytesPerSample);
  int32_t n = static_cast<int32_t>(std::min<uint32_t>(frameSamples, static_cast<uint32_t>(decodeSize_)));
  if (data == nullptr || n <= 0) return 0;
  int16_t* out = decode_.get();
  // Into the decode buffer, never in place: the frame is shared with the
  // queue's other readers, and its bytes need not be aligned for samples.
  switch (format.coding) {
    case EAudioCoding::Linear:
      std::memcpy(out, data, static_cast<size_t>(n) * 2);
      break;
    case EAudioCoding::LinearBigEndian:
      for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>((data[2 * i] << 8) | data[2 * i + 1]);
      break;
    case EAudioCoding::ULaw:
    case EAudioCoding::ALaw:
      codec_.SetALaw(format.coding == EAudioCoding::ALaw);
      codec_.Decode(data, out, n);
      break;
  }
  if (format.channels > 1) {
    // Interleaved channels are mixed down to the player's one.
    const int32_t frames = n / format.channels;
    for (int32_t f = 0; f < frames; ++f) {
      int32_t sum = 0;
      for (int32_t c = 0; c < format.channels; ++c) sum += out[f * format.channels + c];
      out[f] = static_cast<int16_t>(sum / format.channels);
    }
    n = frames;
  }
  return n;
}
