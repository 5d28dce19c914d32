/*
 * A fixed-capacity ring of 16-bit samples under one mutex. Write appends and, when space runs out,
 * moves the read index forward over the oldest samples. Peek copies from the read index without
 * moving it, and Consume then advances it. write_ == read_ means empty or full, which full_ tells
 * apart.
 */
#include "audio/sample_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

// Every field is cleared first, so a failed allocation leaves the ring empty and not ready.
bool CSampleRing::Allocate(int32_t capacity) {
  std::lock_guard lk(lock_);
  samples_.reset();
  capacity_ = write_ = read_ = 0;
  full_ = ready_ = false;
  if (capacity <= 0) return false;
  // Uninitialised: a sample is only read after it was written.
  samples_.reset(new (std::nothrow) int16_t[static_cast<size_t>(capacity)]);
  if (!samples_) return false;
  capacity_ = capacity;
  ready_ = true;
  return true;
}

void CSampleRing::Reset() {
  std::lock_guard lk(lock_);
  samples_.reset();
  capacity_ = write_ = read_ = 0;
  full_ = ready_ = false;
}

bool CSampleRing::Ready() const {
  std::lock_guard lk(lock_);
  return ready_;
}

int32_t CSampleRing::Capacity() const {
  std::lock_guard lk(lock_);
  return capacity_;
}

int32_t CSampleRing::Available() const {
  std::lock_guard lk(lock_);
  return AvailableLocked();
}

// Caller holds lock_.
int32_t CSampleRing::AvailableLocked() const {
  if (write_ > read_) return write_ - read_;
  if (write_ < read_) return write_ - read_ + capacity_;
  return full_ ? capacity_ : 0;
}

void CSampleRing::Write(const int16_t* samples, int32_t count) {
  std::lock_guard lk(lock_);
  if (!ready_ || samples == nullptr || count <= 0) return;
  // Counted before anything changes: a full ring holds capacity samples.
  const int32_t available = AvailableLocked();
  // Only the newest capacity samples of an oversized write can survive.
  if (count >= capacity_) {
    samples += count - capacity_;
    count = capacity_;
  }
  // Capacity 8, 6 available, 4 written: excess 2, so read_ skips the 2 oldest and the ring ends
  // full; excess 0 also means exactly full.
  const int64_t excess = int64_t{count} + available - capacity_;
  if (excess >= 0) {
    read_ = static_cast<int32_t>((read_ + excess) % capacity_);
    full_ = true;
  }
  const int32_t first = std::min(count, capacity_ - write_);
  std::memcpy(samples_.get() + write_, samples, static_cast<size_t>(first) * sizeof(int16_t));
  // Copies nothing when the write does not wrap.
  std::memcpy(samples_.get(), samples + first, static_cast<size_t>(count - first) * sizeof(int16_t));
  write_ = (write_ + count) % capacity_;
}

int32_t CSampleRing::Peek(int16_t* out, int32_t max) const {
  std::lock_guard lk(lock_);
  if (!ready_ || out == nullptr || max <= 0) return 0;
  const int32_t count = std::min(max, AvailableLocked());
  const int32_t first = std::min(count, capacity_ - read_);
  std::memcpy(out, samples_.get() + read_, static_cast<size_t>(first) * sizeof(int16_t));
  std::memcpy(out + first, samples_.get(), static_cast<size_t>(count - first) * sizeof(int16_t));
  return count;
}

void CSampleRing::Consume(int32_t count) {
  std::lock_guard lk(lock_);
  // A partial consume is refused; any accepted one leaves the ring not full.
  if (!ready_ || count <= 0 || AvailableLocked() < count) return;
  full_ = false;
  read_ = (read_ + count) % capacity_;
}
