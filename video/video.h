#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video/frame_analyzer.h"
#include "video/full_picture_keeper.h"
#include "video/image_pool.h"
#include "video/new_image_callback.h"
#include "video/processing_thread.h"
#include "video/umc_video_decoder.h"

// The video channel: classifies each frame, may skip P-frames, counts it,
// decodes it and announces the newest picture once per frame. Each frame is
// decoded for the size the receiver says it draws at (asked per frame, so a
// new window size or zoom counts from the next frame): pictures may carry
// fewer pixels than the camera's size, which they carry beside them.
class CVideo : public CProcessingThread {
 public:
  CVideo(CFrameQueue* queue, CStreamStatistics* statistics, uint32_t dumpBufferSize, std::string dumpFileBase,
         int32_t dumpMode);
  ~CVideo() override;

  // Once, before Start. False (nothing changed) without a queue or callback.
  bool Configure(INewImageCallback* callback, uint32_t imageBufferSize, int32_t skipPeriod);
  void SetConnectionStatus(CConnectionStatus* status) override { status_ = status; }
  void Start() override;
  void Stop() override;

  // Safe from any thread. The picture stays valid while the handle lives.
  // The newest picture as announced (possibly reduced).
  CDecodedImagePtr CurrentImage() const;
  // The newest picture at the camera's full resolution: the announced one
  // when it is full size, else made again from the kept frame (a colour
  // conversion, or a JPEG decode, on the calling thread). Null before the
  // first picture or when it cannot be made.
  CDecodedImagePtr FullImage() const;
  // The camera's picture size, whatever size the pixels were decoded at.
  int32_t Width() const { return width_.load(std::memory_order_relaxed); }
  int32_t Height() const { return height_.load(std::memory_order_relaxed); }

 protected:
  void ProcessFrame(const uint8_t* data, uint32_t size, std::string codec, int64_t timestamp) override;
  // The decoder forgets what it held of the old connection (references,
  // a half-received picture), so the new one never decodes against it.
  void OnDiscontinuity() override;
  const char* WorkerName() const override { return "tavrel-video"; }

 private:
  using CImageSlot = CImagePool::CSlot;

  bool SkipFrame(bool isParameterSet, bool isKeyFrame);
  void ReportWaiting(bool waiting);
  void Publish(const std::shared_ptr<CImageSlot>& slot, int32_t width, int32_t height, int32_t pixelWidth,
               int32_t pixelHeight);

  // Set by Configure, before the worker exists.
  int32_t skipPeriod_ = 0;
  uint32_t imageBufferSize_ = 0;
  INewImageCallback* callback_ = nullptr;
  CConnectionStatus* status_ = nullptr;

  // Worker thread only while started; Start and Stop (after the join) on the
  // session thread.
  int32_t skipCounter_ = 0;
  CFrameAnalyzer analyzer_;
  CUmcVideoDecoder decoder_;
  std::string decoderCodec_;  // the codec the decoder was made for
  // No picture leaves before the decoder has had a key frame (at the start
  // and after every break in the stream): earlier ones are grey or smeared
  // where references are missing.
  bool awaitingKeyFrame_ = true;
  bool reportedWaiting_ = false;
  // A painter's handle keeps its buffer alive even after Stop drops the pool.
  std::unique_ptr<CImagePool> pool_;
  // Thread-safe itself: the worker keeps, snapshots convert.
  CFullPictureKeeper keeper_;

  // Guarded by currentLock_, held only to copy the handle.
  mutable std::mutex currentLock_;
  CDecodedImagePtr current_;

  // Atomic: written by the worker, read by any thread.
  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> height_{0};
};
