#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "video/new_image_callback.h"
#include "video/video_codec_kit.h"
#include "video/yuv_scaler.h"

class CFullPictureKeeper;

// The video channel's decoder: picks a kit decoder by codec name, feeds it
// one compressed frame at a time and converts each picture it hands out into
// the caller's buffer as 24-bit blue-green-red, rows top-down, row pitch
// Bgr24Pitch(width).
//
// With a drawn size set, pictures are written reduced to no less than it:
// JPEG decoded at a reduced scale, YUV pictures scaled before their colour
// conversion. width/height then still give the picture's own size, and
// PixelWidth/PixelHeight the size written. A keeper, when set, gets what is
// needed to make a reduced picture again at full size.
//
// Not thread-safe, and needs no lock: one thread owns it, the video channel's
// worker (the channel closes it in Stop only after the worker has ended).
class CUmcVideoDecoder {
 public:
  CUmcVideoDecoder() = default;
  ~CUmcVideoDecoder();
  CUmcVideoDecoder(const CUmcVideoDecoder&) = delete;
  CUmcVideoDecoder& operator=(const CUmcVideoDecoder&) = delete;

  // A codec name VideoCodecOf knows ("h264", "h265", "mp4v-es", "jpeg", "x-raw"); true when
  // the decoder is ready. Starts from closed every time.
  bool Init(const std::string& codec);
  // capacity: the buffer's size on entry; on return non-zero when a picture
  // was written, 0 when none. width/height: the delivered picture's size.
  // False on a decoding or conversion error (also for a picture larger than
  // the buffer, which is then left untouched).
  bool Decode(const uint8_t* data, int32_t size, uint8_t* image, int32_t& capacity, int32_t& width,
              int32_t& height);
  // The size the next pictures are drawn at (none: full size).
  void SetDrawnSize(CDrawnSize drawn) { drawn_ = drawn; }
  // Not owned; may be null. Must outlive the decoder's use of it.
  void SetFullPictureKeeper(CFullPictureKeeper* keeper) { keeper_ = keeper; }
  // The size of the pixels of the last picture written.
  int32_t PixelWidth() const { return pixelWidth_; }
  int32_t PixelHeight() const { return pixelHeight_; }
  // One more picture the decoder still holds, without new input.
  bool GetNextImage(uint8_t* image, int32_t& capacity, int32_t& width, int32_t& height);
  // Drops every picture and reference the decoder holds; it stays ready for
  // the same codec. Nothing happens when it is not initialised.
  void Reset();
  void Close();
  bool IsInitialised() const;
  // Whether the last picture handed out needs no picture before it (a key
  // frame; every JPEG or raw picture).
  bool LastPictureIsKeyFrame() const { return lastKeyFrame_; }

 private:
  bool Deliver(UMC::Status status, const UMC::VideoData& picture, uint8_t* image, int32_t& capacity, int32_t& width,
               int32_t& height);

  // The size to write a width x height picture at: the drawn size, but
  // never larger than the picture.
  CDrawnSize OutputSize(int32_t width, int32_t height) const;
  void KeepFull(const UMC::VideoData& picture, bool reduced);

  bool initialised_ = false;
  bool lastKeyFrame_ = false;
  CDrawnSize drawn_;
  CFullPictureKeeper* keeper_ = nullptr;
  int32_t pixelWidth_ = 0, pixelHeight_ = 0;
  std::unique_ptr<UMC::VideoDecoder> decoder_;
  std::unique_ptr<UMC::VideoProcessing> processing_;
  CYuvScaler scaler_;
};
