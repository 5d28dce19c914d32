/*
 * Copies each payload into a newly allocated frame and pushes it to the queue, remembering the
 * latest media type so that PushData can reuse it.
 */
#include "session/data_sink.h"

#include <limits>
#include <memory>
#include <new>

void CDataSink::Configure(const CFrameInfo& info) { mediaType_ = info.mediaType; }

void CDataSink::PushFrame(const CFrameInfo& info) {
  mediaType_ = info.mediaType;
  if (queue_ == nullptr || info.data == nullptr) return;
  // Frame sizes are int32_t, so a larger size is dropped rather than cast to a negative one.
  if (info.size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return;
  CFramePtr frame;
  try {
    frame = std::make_shared<CFrame>();
  } catch (const std::bad_alloc&) {
    return;
  }
  const auto size = static_cast<int32_t>(info.size);
  // Any failed step drops the frame silently; nothing half-filled is pushed.
  if (!frame->Init(info.mediaType, info.timestamp, size)) return;
  if (!frame->Append(info.data, size)) return;
  queue_->Push(frame);
}

void CDataSink::MarkDiscontinuity() {
  if (queue_ != nullptr) queue_->MarkDiscontinuity();
}

void CDataSink::PushData(int64_t timestamp, const uint8_t* data, uint32_t size) {
  CFrameInfo info;
  info.mediaType = mediaType_;
  info.timestamp = timestamp;
  info.data = data;
  info.size = size;
  PushFrame(info);
}
