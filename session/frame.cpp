/*
 * Init resets every field and allocates the buffer; Append then copies bytes in until the capacity
 * is filled.
 */
#include "session/frame.h"

#include <cstring>
#include <new>

bool CFrame::Init(const std::string& mediaType, int64_t timestamp, int32_t capacity) {
  // Fields are cleared first, so a failed Init leaves an empty frame rather than the old contents.
  mediaType_.clear();
  timestamp_ = 0;
  data_.reset();
  capacity_ = 0;
  size_ = 0;
  discontinuity_ = false;
  if (capacity < 0) return false;
  // Zero bytes still get a buffer, so that a frame of 0 bytes has a payload.
  data_.reset(new (std::nothrow) uint8_t[capacity > 0 ? capacity : 1]);
  if (!data_) return false;
  try {
    mediaType_ = mediaType;
  } catch (const std::bad_alloc&) {
    data_.reset();
    return false;
  }
  timestamp_ = timestamp;
  capacity_ = capacity;
  return true;
}

bool CFrame::Append(const uint8_t* data, int32_t n) {
  if (n < 0 || (n > 0 && data == nullptr)) return false;
  // Summed in 64 bits so that size_ + n cannot overflow: with capacity 10 and size 8, an n of 3 is
  // refused.
  if (static_cast<int64_t>(size_) + n > capacity_) return false;
  if (n > 0) std::memcpy(data_.get() + size_, data, static_cast<size_t>(n));
  size_ += n;
  return true;
}
