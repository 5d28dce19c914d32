#pragma once
#include <cstdint>
#include <string>

#include "session/frame.h"
#include "session/frame_queue.h"

class IDataSink {
 public:
  virtual ~IDataSink() = default;
  // Announces the medium once before data flows; data/size carry out-of-band
  // configuration (the H.264 parameter sets text).
  virtual void Configure(const CFrameInfo& info) = 0;
  // One complete payload with its type and time.
  virtual void PushFrame(const CFrameInfo& info) = 0;
  // One payload of the type last announced.
  virtual void PushData(int64_t timestamp, const uint8_t* data, uint32_t size) = 0;
  // A new connection begins: what the sink pushes next does not continue
  // what it pushed before. Called by receivers at each new connection.
  virtual void MarkDiscontinuity() = 0;
};

// Copies each payload into a new frame and pushes it to its queue. A frame
// whose buffer cannot be allocated is dropped whole.
class CDataSink : public IDataSink {
 public:
  explicit CDataSink(CFrameQueue* queue) : queue_(queue) {}

  void Configure(const CFrameInfo& info) override;
  void PushFrame(const CFrameInfo& info) override;
  void PushData(int64_t timestamp, const uint8_t* data, uint32_t size) override;
  // Marks the queue: sinks sharing it mark one frame, the next of any of them.
  void MarkDiscontinuity() override;

  const std::string& MediaType() const { return mediaType_; }

 protected:
  CFrameQueue* Queue() const { return queue_; }
  void SetMediaType(const std::string& mediaType) { mediaType_ = mediaType; }

 private:
  CFrameQueue* queue_;
  std::string mediaType_;
};
