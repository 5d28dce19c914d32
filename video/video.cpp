#include "video/video.h"

#include "platform/debug_log.h"
#include "video/video_codec.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace {
// The view holds the current picture and may be painting an older one; a
// third buffer is then free for the worker. More only if a holder lags.
constexpr size_t kInitialSlots = 3;
constexpr size_t kMaxSlots = 8;
}  // namespace

CVideo::CVideo(CFrameQueue* queue, CStreamStatistics* statistics, uint32_t dumpBufferSize, std::string dumpFileBase,
               int32_t dumpMode)
    : CProcessingThread(EThreadPriority::AboveNormal, queue, statistics, dumpBufferSize, std::move(dumpFileBase),
                        dumpMode) {
  UMC::InitKit();
  decoder_.SetFullPictureKeeper(&keeper_);
}

CVideo::~CVideo() { Stop(); }

bool CVideo::Configure(INewImageCallback* callback, uint32_t imageBufferSize, int32_t skipPeriod) {
  if (Queue() == nullptr || callback == nullptr) return false;
  callback_ = callback;
  imageBufferSize_ = imageBufferSize;
  skipPeriod_ = skipPeriod;
  return true;
}

void CVideo::Start() {
  if (IsRunning()) return;
  awaitingKeyFrame_ = true;
  pool_ = std::make_unique<CImagePool>(imageBufferSize_, kInitialSlots, kMaxSlots);
  CProcessingThread::Start();
}

void CVideo::Stop() {
  CProcessingThread::Stop();
  width_.store(0, std::memory_order_relaxed);
  height_.store(0, std::memory_order_relaxed);
  skipCounter_ = 0;
  ReportWaiting(false);
  decoder_.Close();
  decoderCodec_.clear();
  {
    std::lock_guard lk(currentLock_);
    current_.reset();
  }
  keeper_.Clear();
  pool_.reset();
}

CDecodedImagePtr CVideo::CurrentImage() const {
  std::lock_guard lk(currentLock_);
  return current_;
}

CDecodedImagePtr CVideo::FullImage() const {
  // The keeper may already hold a newer frame than the current picture (the
  // worker keeps before it publishes): that is newer, so still right. When
  // it was just cleared for a full-size picture, that picture is current a
  // moment later.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CDecodedImagePtr image = CurrentImage();
    if (!image || !image->Reduced()) return image;
    if (CDecodedImagePtr full = keeper_.Convert()) return full;
    std::this_thread::yield();
  }
  return nullptr;
}

void CVideo::OnDiscontinuity() {
  decoder_.Reset();
  awaitingKeyFrame_ = true;
}

void CVideo::ReportWaiting(bool waiting) {
  if (waiting == reportedWaiting_) return;
  reportedWaiting_ = waiting;
  if (status_ != nullptr) status_->SetWaitingForKeyFrame(waiting);
}

bool CVideo::SkipFrame(bool isParameterSet, bool isKeyFrame) {
  if (skipPeriod_ <= 0 || isParameterSet) return false;
  if (isKeyFrame) {
    skipCounter_ = 0;
    return false;
  }
  ++skipCounter_;
  return skipCounter_ % skipPeriod_ == 0;
}

void CVideo::Publish(const std::shared_ptr<CImageSlot>& slot, int32_t width, int32_t height, int32_t pixelWidth,
                     int32_t pixelHeight) {
  slot->image.pixels = slot->pixels.get();
  slot->image.width = pixelWidth;
  slot->image.height = pixelHeight;
  slot->image.pitch = Bgr24Pitch(pixelWidth);
  slot->image.pictureWidth = width;
  slot->image.pictureHeight = height;
  CDecodedImagePtr handle(slot, &slot->image);
  {
    std::lock_guard lk(currentLock_);
    current_ = handle;
  }
  width_.store(width, std::memory_order_relaxed);
  height_.store(height, std::memory_order_relaxed);
  if (callback_ != nullptr) callback_->OnNewImage(std::move(handle));
}

void CVideo::ProcessFrame(const uint8_t* data, uint32_t size, std::string codec, int64_t /*timestamp*/) {
  bool isParameterSet = false;
  bool isKeyFrame = false;
  const auto frameSize = static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX));
  bool known = false;  // the frame's type is one the analyzer knows
  switch (VideoCodecOf(codec).codec) {
    case EVideoCodec::Jpeg:
      isKeyFrame = true;
      break;
    case EVideoCodec::H264:
      known = analyzer_.AnalyzeH264(data, frameSize, isParameterSet, isKeyFrame);
      break;
    case EVideoCodec::H265:
      known = analyzer_.AnalyzeH265(data, frameSize, isParameterSet, isKeyFrame);
      break;
    case EVideoCodec::Mpeg4:
      known = analyzer_.AnalyzeMpeg4(data, frameSize, isParameterSet, isKeyFrame);
      break;
    default:
      break;
  }

  if (SkipFrame(isParameterSet, isKeyFrame)) return;

  CStreamStatistics* statistics = Statistics();
  if (statistics != nullptr && !isParameterSet) statistics->AddVideoFrame(frameSize, isKeyFrame);

  // A stream may mix codecs (JPEG and raw parts): each frame goes to a
  // decoder of its own codec.
  if (!decoder_.IsInitialised() || codec != decoderCodec_) {
    const bool newCodec = codec != decoderCodec_;
    decoderCodec_ = codec;
    awaitingKeyFrame_ = true;
    if (!decoder_.Init(codec)) {
      if (newCodec) DebugLog(ELogLevel::Error, "video", "no decoder for '%s'", codec.c_str());
      return;
    }
  }
  if (!IsRunning()) return;

  // Out of memory for a picture: the adapter refuses the frame, a bad frame.
  std::shared_ptr<CImageSlot> slot = pool_ ? pool_->Acquire() : nullptr;
  uint8_t* image = slot ? slot->pixels.get() : nullptr;
  const auto bufferSize = static_cast<int32_t>(std::min<uint32_t>(imageBufferSize_, INT32_MAX));
  int32_t capacity = bufferSize;
  int32_t width = 0, height = 0;
  if (callback_ != nullptr) decoder_.SetDrawnSize(callback_->DrawnSize());
  const bool ok = decoder_.Decode(data, frameSize, image, capacity, width, height);
  if (!ok) DebugLog(ELogLevel::Verbose, "video", "bad %s frame of %u bytes", codec.c_str(), size);
  if (!ok && statistics != nullptr) statistics->AddBadFrame();
  if (capacity == 0) {
    capacity = bufferSize;
    decoder_.GetNextImage(image, capacity, width, height);
  }
  int32_t shownWidth = 0, shownHeight = 0, shownPixelWidth = 0, shownPixelHeight = 0;
  bool shown = false;
  while (capacity != 0) {
    if (awaitingKeyFrame_ && decoder_.LastPictureIsKeyFrame()) awaitingKeyFrame_ = false;
    // Once open, later pictures of this call are whole too: the buffer holds the newest.
    if (!awaitingKeyFrame_) {
      shown = true;
      shownWidth = width;
      shownHeight = height;
      shownPixelWidth = decoder_.PixelWidth();
      shownPixelHeight = decoder_.PixelHeight();
      if (statistics != nullptr) statistics->AddDecodedImage();
    }
    capacity = bufferSize;
    decoder_.GetNextImage(image, capacity, width, height);
  }
  if (awaitingKeyFrame_) {
    // A key frame's own picture may leave only with the next frame. Some
    // decoders hand out nothing before a key frame, others grey pictures.
    if (known && !isParameterSet && !isKeyFrame) {
      DebugLog(ELogLevel::Verbose, "video", "%s frame decoded before a key frame: not shown", codec.c_str());
      ReportWaiting(true);
    }
    return;
  }
  if (!shown) return;
  ReportWaiting(false);
  if (slot) Publish(slot, shownWidth, shownHeight, shownPixelWidth, shownPixelHeight);
}
