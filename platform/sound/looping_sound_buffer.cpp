/*
 * Double-buffers writes to a looping ring of samples. Lock hands out ranges of a staging copy, and
 * Unlock copies them under lock_ into samples_, which Render reads on the device's thread while
 * advancing a wrapping play position. Lock never takes lock_, because staging_ and the locked
 * range belong to the owner's thread alone.
 */
#include "platform/sound/looping_sound_buffer.h"

#include <algorithm>
#include <cstring>

CLoopingSoundBuffer::CLoopingSoundBuffer(uint32_t bytes)
    : size_(bytes & ~1u), samples_(size_, 0), staging_(size_, 0) {}

bool CLoopingSoundBuffer::Lock(uint32_t offset, uint32_t bytes, CLockedRegions* regions) {
  if (regions == nullptr || locked_ || size_ == 0 || offset >= size_ || bytes > size_ || (offset | bytes) & 1u)
    return false;
  // The part before the end. Example: size 1000, offset 900, 200 bytes give 100 bytes at 900 and
  // 100 wrapped to 0.
  const uint32_t first = std::min(bytes, size_ - offset);
  *regions = CLockedRegions{staging_.data() + offset, first, first < bytes ? staging_.data() : nullptr, bytes - first};
  locked_ = true;
  lockedOffset_ = offset;
  lockedBytes_ = bytes;
  return true;
}

bool CLoopingSoundBuffer::Unlock(const CLockedRegions& regions) {
  if (!locked_ || regions.first != staging_.data() + lockedOffset_ ||
      regions.firstBytes + regions.secondBytes != lockedBytes_)
    return false;
  locked_ = false;
  std::lock_guard lk(lock_);
  std::memcpy(samples_.data() + lockedOffset_, regions.first, regions.firstBytes);
  // The wrapped part always begins at the buffer's start, so it lands at samples_ offset 0.
  if (regions.secondBytes > 0) std::memcpy(samples_.data(), staging_.data(), regions.secondBytes);
  return true;
}

bool CLoopingSoundBuffer::SetCurrentPosition(uint32_t offset) {
  if (offset >= size_ || (offset & 1u)) return false;
  std::lock_guard lk(lock_);
  play_ = offset;
  return true;
}

bool CLoopingSoundBuffer::GetCurrentPosition(uint32_t* offset) const {
  if (offset == nullptr) return false;
  std::lock_guard lk(lock_);
  *offset = play_;
  return true;
}

bool CLoopingSoundBuffer::Play() {
  if (size_ == 0) return false;
  std::lock_guard lk(lock_);
  playing_ = true;
  return true;
}

bool CLoopingSoundBuffer::Stop() {
  std::lock_guard lk(lock_);
  playing_ = false;
  return true;
}

bool CLoopingSoundBuffer::Playing() const {
  std::lock_guard lk(lock_);
  return playing_;
}

void CLoopingSoundBuffer::Render(uint8_t* out, uint32_t bytes) {
  std::lock_guard lk(lock_);
  if (!playing_) {
    std::memset(out, 0, bytes);
    return;
  }
  const uint32_t whole = bytes & ~1u;  // the position stays on a sample
  if (whole < bytes) out[whole] = 0;
  for (uint32_t done = 0; done < whole;) {
    // Copies up to the buffer's end, then wraps. Example: size 1000, play 900, 200 bytes copy 100
    // then 100 from 0, leaving play at 100.
    const uint32_t n = std::min(whole - done, size_ - play_);
    std::memcpy(out + done, samples_.data() + play_, n);
    done += n;
    play_ = (play_ + n) % size_;
  }
  if (tap_) tap_(reinterpret_cast<const int16_t*>(out), whole / 2);
}

void CLoopingSoundBuffer::SetRenderTap(CRenderTap tap) {
  std::lock_guard lk(lock_);
  tap_ = std::move(tap);
}
