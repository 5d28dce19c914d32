#pragma once
#include <cstdint>
#include <memory>
#include <string>

// A payload as handed to a data sink; data is borrowed for the call only.
struct CFrameInfo {
  std::string mediaType;
  int64_t timestamp = 0;  // microseconds; 0 on the HTTP path
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// One received media frame. Built once, then shared read-only between the
// readers of a queue.
class CFrame {
 public:
  CFrame() = default;
  virtual ~CFrame() = default;
  CFrame(const CFrame&) = delete;
  CFrame& operator=(const CFrame&) = delete;

  // Empties the frame and allocates capacity bytes; false (frame left empty)
  // when the allocation fails.
  bool Init(const std::string& mediaType, int64_t timestamp, int32_t capacity);
  // Copies n bytes after the filled part; false and nothing copied when they
  // do not fit.
  bool Append(const uint8_t* data, int32_t n);

  const std::string& MediaType() const { return mediaType_; }
  int64_t Timestamp() const { return timestamp_; }
  const uint8_t* Data() const { return data_.get(); }
  int32_t Capacity() const { return capacity_; }
  int32_t Size() const { return size_; }

  // The first frame of its queue after a break in the stream (a new
  // connection): what came before it does not continue into it. Set by the
  // queue before the frame is shared.
  bool Discontinuity() const { return discontinuity_; }
  void SetDiscontinuity() { discontinuity_ = true; }

 private:
  std::string mediaType_;
  int64_t timestamp_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  int32_t capacity_ = 0;
  int32_t size_ = 0;
  bool discontinuity_ = false;
};

using CFramePtr = std::shared_ptr<CFrame>;
