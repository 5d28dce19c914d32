#include "video/umc_video_decoder.h"

#include "video/new_image_callback.h"

CUmcVideoDecoder::~CUmcVideoDecoder() { Close(); }

bool CUmcVideoDecoder::Init(const std::string& codec) {
  Close();
  UMC::InitKit();
  decoder_ = UMC::CreateVideoDecoder(codec);
  if (!decoder_) return false;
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
  const UMC::Status status = decoder_->GetFrameInto(data, static_cast<size_t>(size), &target, &picture);
  if (status == UMC::Status::Ok && target.written) {
    lastKeyFrame_ = true;
    width = picture.width;
    height = picture.height;
    capacity = static_cast<int32_t>(UMC::Bgr24Bytes(width, height));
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
  const int32_t available = capacity;
  capacity = 0;
  if (status == UMC::Status::NoPicture) return true;
  if (status != UMC::Status::Ok) return false;
  width = picture.width;
  height = picture.height;
  if (picture.width <= 0 || picture.height <= 0) return false;
  // In 64 bits: a picture wider than the pitch formula's int range is just too large.
  const int64_t bytes = UMC::Bgr24Bytes(picture.width, picture.height);
  if (bytes > available) return false;
  const int64_t pitch = bytes / picture.height;
  if (processing_->ConvertToBgr24(picture, image, static_cast<int32_t>(pitch)) != UMC::Status::Ok) return false;
  capacity = static_cast<int32_t>(bytes);
  lastKeyFrame_ = picture.keyFrame;
  return true;
}

void CUmcVideoDecoder::Reset() {
  if (initialised_) decoder_->Reset();
}

void CUmcVideoDecoder::Close() {
  if (decoder_) decoder_->Close();
  decoder_.reset();
  processing_.reset();
  initialised_ = false;
}

bool CUmcVideoDecoder::IsInitialised() const { return initialised_; }
