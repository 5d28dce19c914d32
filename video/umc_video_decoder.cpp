/*
 * Wraps a kit decoder chosen by codec name and turns its pictures into BGR24 in the caller's
 * buffer. Decode feeds one compressed frame. When the decoder fills the Bgr24Target itself, the
 * result stands as written; otherwise Deliver converts the picture it returned, scaled down to
 * OutputSize when a drawn size is set. GetNextImage drains further pictures through the same
 * Deliver. pixelWidth_, pixelHeight_ and lastKeyFrame_ describe the last picture written, and
 * after each one the keeper either gets what rebuilds the full-size picture or is cleared.
 */
#include "video/umc_video_decoder.h"

#include <algorithm>

#include "video/full_picture_keeper.h"

CUmcVideoDecoder::~CUmcVideoDecoder() { Close(); }

bool CUmcVideoDecoder::Init(const std::string& codec) {
  // Closing first means a second Init never keeps the previous codec's decoder or converter.
  Close();
  UMC::InitKit();
  decoder_ = UMC::CreateVideoDecoder(codec);
  if (!decoder_) return false;
  // processing_ is made even when Init fails; initialised_ being false keeps Decode and
  // GetNextImage from using it.
  initialised_ = decoder_->Init(UMC::DecoderThreadCount()) == UMC::Status::Ok;
  processing_ = std::make_unique<UMC::VideoProcessing>();
  return initialised_;
}

bool CUmcVideoDecoder::Decode(const uint8_t* data, int32_t size, uint8_t* image, int32_t& capacity, int32_t& width,
                              int32_t& height) {
  if (!initialised_ || data == nullptr || size <= 0 || image == nullptr || capacity <= 0) {
    capacity = 0;  // nothing written: callers loop while pictures come
    return false;
  }
  UMC::VideoData picture;
  UMC::Bgr24Target target{image, capacity};
  target.drawnWidth = drawn_.width;
  target.drawnHeight = drawn_.height;
  const UMC::Status status = decoder_->GetFrameInto(data, static_cast<size_t>(size), &target, &picture);
  if (status == UMC::Status::Ok && target.written) {
    lastKeyFrame_ = true;
    width = picture.width;
    height = picture.height;
    // A zero written size means the picture was written at its own size.
    pixelWidth_ = target.writtenWidth > 0 ? target.writtenWidth : width;
    pixelHeight_ = target.writtenHeight > 0 ? target.writtenHeight : height;
    capacity = static_cast<int32_t>(UMC::Bgr24Bytes(pixelWidth_, pixelHeight_));
    if (keeper_ != nullptr) {
      // A reduced write keeps the compressed frame for a full-size decode later: a 1920x1080 JPEG
      // written at 480x270 is kept, one written at 1920x1080 clears the keeper.
      if (pixelWidth_ != width || pixelHeight_ != height)
        keeper_->KeepJpeg(data, static_cast<size_t>(size));
      else
        keeper_->Clear();
    }
    return true;
  }
  return Deliver(status, picture, image, capacity, width, height);
}

bool CUmcVideoDecoder::GetNextImage(uint8_t* image, int32_t& capacity, int32_t& width, int32_t& height) {
  if (!initialised_ || image == nullptr || capacity <= 0) {
    capacity = 0;
    return false;
  }
  UMC::VideoData picture;
  const UMC::Status status = decoder_->GetFrame(nullptr, 0, &picture);
  return Deliver(status, picture, image, capacity, width, height);
}

bool CUmcVideoDecoder::Deliver(UMC::Status status, const UMC::VideoData& picture, uint8_t* image, int32_t& capacity,
                               int32_t& width, int32_t& height) {
  // capacity is zeroed first so every early return reports no picture; NoPicture is success with
  // nothing written.
  const int32_t available = capacity;
  capacity = 0;
  if (status == UMC::Status::NoPicture) return true;
  if (status != UMC::Status::Ok) return false;
  width = picture.width;
  height = picture.height;
  if (picture.width <= 0 || picture.height <= 0) return false;
  // In 64 bits: a picture wider than the pitch formula's int range is just too large.
  if (UMC::Bgr24Bytes(picture.width, picture.height) > available) return false;
  const CDrawnSize out = OutputSize(picture.width, picture.height);
  const int64_t bytes = UMC::Bgr24Bytes(out.width, out.height);
  const auto pitch = static_cast<int32_t>(bytes / out.height);
  const bool reduced = out.width != picture.width || out.height != picture.height;
  UMC::Status converted = UMC::Status::Error;
  if (!reduced) {
    converted = processing_->ConvertToBgr24(picture, image, pitch);
  } else {
    // libyuv where it has a path; the general converter scales as it converts otherwise.
    converted = CYuvScaler::Supports(picture) ? scaler_.Convert(picture, out.width, out.height, image, pitch)
                                              : UMC::Status::Error;
    // A failed scale, or a format the scaler lacks, falls back to the general converter at the out
    // size.
    if (converted != UMC::Status::Ok)
      converted = processing_->ConvertToBgr24(picture, image, pitch, out.width, out.height);
  }
  if (converted != UMC::Status::Ok) return false;
  pixelWidth_ = out.width;
  pixelHeight_ = out.height;
  capacity = static_cast<int32_t>(bytes);
  // Here the key-frame flag comes from the picture; the path where the decoder writes the target
  // itself always sets true.
  lastKeyFrame_ = picture.keyFrame;
  KeepFull(picture, reduced);
  return true;
}

CDrawnSize CUmcVideoDecoder::OutputSize(int32_t width, int32_t height) const {
  // Each side is clamped on its own, so the aspect may change: a 1920x1080 picture with a drawn
  // size of 2000x480 gives 1920x480.
  if (drawn_.FullSize() || (drawn_.width >= width && drawn_.height >= height)) return {width, height};
  return {std::clamp(drawn_.width, 1, width), std::clamp(drawn_.height, 1, height)};
}

void CUmcVideoDecoder::KeepFull(const UMC::VideoData& picture, bool reduced) {
  if (keeper_ == nullptr) return;
  // Only a reduced picture is kept; a full-size one, or a failed keep, clears the keeper so it
  // never offers an older frame.
  if (!reduced || !keeper_->KeepPlanes(picture)) keeper_->Clear();
}

void CUmcVideoDecoder::Reset() {
  if (initialised_) decoder_->Reset();
}

void CUmcVideoDecoder::Close() {
  if (decoder_) decoder_->Close();
  // Close leaves the object ready for a new Init; the destructor calls it too.
  decoder_.reset();
  processing_.reset();
  initialised_ = false;
}

bool CUmcVideoDecoder::IsInitialised() const { return initialised_; }
