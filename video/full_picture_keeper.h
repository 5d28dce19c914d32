#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "video/ffmpeg_handles.h"
#include "video/new_image_callback.h"
#include "video/video_codec_kit.h"

// Keeps what is needed to make the newest picture again at the camera's
// full resolution while the pictures shown are decoded smaller: the
// compressed JPEG frame, or a reference to the decoder's YUV frame (a copy of
// its planes when the decoder has no reference-counted frame). Converting is
// done only when asked for (a snapshot), never per frame.
//
// Thread-safe: the video worker keeps and clears, any thread converts; one
// small lock, held by the worker only to swap a reference or copy a frame.
// Memory: one frame's worth (a YUV picture or a compressed JPEG).
class CFullPictureKeeper {
 public:
  CFullPictureKeeper();
  ~CFullPictureKeeper();
  CFullPictureKeeper(const CFullPictureKeeper&) = delete;
  CFullPictureKeeper& operator=(const CFullPictureKeeper&) = delete;

  void KeepJpeg(const uint8_t* data, size_t size);
  // False (nothing kept) when memory runs out or the format is unknown.
  bool KeepPlanes(const UMC::VideoData& picture);
  void Clear();
  bool Empty() const;

  // The kept picture as 24-bit blue-green-red at full size, in a buffer of
  // its own; null when nothing is kept or it cannot be converted.
  CDecodedImagePtr Convert() const;

 private:
  CDecodedImagePtr ConvertPlanesLocked() const;
  CDecodedImagePtr ConvertJpegLocked() const;

  mutable std::mutex lock_;
  // Guarded by lock_: at most one of the two is set.
  std::vector<uint8_t> jpeg_;
  AVFramePtr frame_;
  bool haveFrame_ = false;
  bool fullRange_ = false;
  int colorSpace_ = 2;
};
