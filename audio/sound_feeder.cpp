#include "audio/sound_feeder.h"

#include <algorithm>
#include <cstring>

std::optional<CJitterWindow> CJitterWindow::Make(int32_t blockMs, int32_t targetLeadMs, int32_t minimumLeadMs,
                                                 int32_t bufferMs, int32_t rate) {
  // 64-bit: the jitter setting is any 32-bit number.
  const int64_t block = blockMs, target = targetLeadMs, minimum = minimumLeadMs, buffer = bufferMs;
  if (minimum < 2 * block || minimum > target - 2 * block || target + 2 * block + minimum > buffer) return std::nullopt;
  if (block <= 0 || buffer > 100000 || rate < 1 || rate > 384000) return std::nullopt;
  CJitterWindow w;
  w.rate = rate;
  w.targetLead = static_cast<int32_t>(target * rate / 1000);
  w.minimumLead = static_cast<int32_t>(minimum * rate / 1000);
  w.bufferSize = static_cast<int32_t>(buffer * rate / 1000);
  w.maximumFill = w.bufferSize - static_cast<int32_t>(block * rate * 2 / 1000);
  w.periodMs = static_cast<int32_t>(std::min(minimum, target - minimum) / 2);
  if (w.bufferSize < 2 || w.periodMs <= 0) return std::nullopt;
  return w;
}

CSoundFeeder::CSoundFeeder(CSampleRing& ring, CLoopingSoundBuffer& buffer, const CJitterWindow& window)
    : ring_(ring), buffer_(buffer), window_(window), transfer_(new int16_t[static_cast<size_t>(window.bufferSize)]) {}

bool CSoundFeeder::Begin() {
  writePos_ = 0;
  if (!Write(nullptr, window_.bufferSize)) return false;
  // Playback starts with the target lead of silence ahead of it.
  writePos_ = window_.targetLead % window_.bufferSize;
  lastPlay_ = 0;
  queued_ = window_.targetLead;
  overrunMark_ = 0;
  return buffer_.SetCurrentPosition(0) && buffer_.Play();
}

void CSoundFeeder::End() { buffer_.Stop(); }

int32_t CSoundFeeder::QueuedNow(int32_t play) {
  // The buffer plays at most a small part of itself between two ticks, so
  // its advance is unambiguous; a play position that ran past everything
  // written (a late tick) is an empty queue, not a nearly full one, and
  // writing goes on from there.
  const int32_t advance = (play - lastPlay_ + window_.bufferSize) % window_.bufferSize;
  lastPlay_ = play;
  const int32_t queued = queued_ - advance;
  if (queued >= 0) return queued;
  writePos_ = play;
  return 0;
}

bool CSoundFeeder::Tick() {
  const int32_t waiting = ring_.Peek(transfer_.get(), window_.bufferSize);
  uint32_t playBytes = 0;
  if (!buffer_.GetCurrentPosition(&playBytes)) return false;
  int32_t queued = QueuedNow(static_cast<int32_t>(playBytes / 2));

  // Overrun: far too much queued; writing pauses until the queue drains
  // below the target, then the input skips what was played meanwhile.
  if (queued > window_.minimumLead + window_.targetLead && waiting > 0) overrunMark_ = queued;
  int32_t skipped = 0;
  if (overrunMark_ > 0 && queued < window_.targetLead) {
    skipped = std::min(overrunMark_ - queued, waiting);
    overrunMark_ = 0;
  }
  int32_t written = 0;
  if (overrunMark_ == 0) {
    // Underrun: less than 60 ms left; silence refills to the target lead.
    if (queued < window_.targetLead - window_.minimumLead) {
      if (!Write(nullptr, window_.targetLead - queued)) return false;
      queued = window_.targetLead;
    }
    const int32_t n = std::min(waiting - skipped, window_.maximumFill - queued);
    if (n > 0) {
      if (!Write(transfer_.get() + skipped, n)) return false;
      queued += n;
      written = n;
    }
  }
  ring_.Consume(skipped + written);
  queued_ = queued;
  return true;
}

bool CSoundFeeder::Write(const int16_t* samples, int32_t count) {
  if (count <= 0) return true;
  CLockedRegions r;
  if (!buffer_.Lock(static_cast<uint32_t>(writePos_) * 2, static_cast<uint32_t>(count) * 2, &r)) return false;
  if (samples) {
    std::memcpy(r.first, samples, r.firstBytes);
    if (r.secondBytes) std::memcpy(r.second, reinterpret_cast<const uint8_t*>(samples) + r.firstBytes, r.secondBytes);
  } else {
    std::memset(r.first, 0, r.firstBytes);
    if (r.secondBytes) std::memset(r.second, 0, r.secondBytes);
  }
  if (!buffer_.Unlock(r)) return false;
  writePos_ = (writePos_ + count) % window_.bufferSize;
  return true;
}
