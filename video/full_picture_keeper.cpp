/*
 * Keeps the newest frame either as compressed JPEG bytes or as an AVFrame, and converts it on
 * demand to BGR24 in a buffer of its own. KeepJpeg and KeepPlanes each drop the other form first,
 * so Convert finds at most one. All public methods take lock_; the Locked helpers run with it
 * already held.
 */
#include "video/full_picture_keeper.h"

#include <memory>
#include <new>

#include "video/mjpeg_video_decoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace {

// A picture in a buffer of its own, described by the image it carries.
struct COwnedPicture {
  // Describes the pixels below; pitch and both size pairs are set by MakePicture.
  CDecodedImage image;
  std::unique_ptr<uint8_t[]> pixels;
};

// Checks the sizes and the byte count from Bgr24Bytes; allocation uses nothrow new, so running out
// of memory gives null instead of an exception.
std::shared_ptr<COwnedPicture> MakePicture(int32_t width, int32_t height) {
  const int64_t bytes = UMC::Bgr24Bytes(width, height);
  if (width <= 0 || height <= 0 || bytes <= 0) return nullptr;
  auto picture = std::make_shared<COwnedPicture>();
  picture->pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
  if (!picture->pixels) return nullptr;
  picture->image.pixels = picture->pixels.get();
  picture->image.width = picture->image.pictureWidth = width;
  picture->image.height = picture->image.pictureHeight = height;
  picture->image.pitch = Bgr24Pitch(width);
  return picture;
}

// Shares ownership of the whole picture while pointing at its image, so the pixel buffer lives as
// long as the returned handle.
CDecodedImagePtr Handle(const std::shared_ptr<COwnedPicture>& picture) {
  return CDecodedImagePtr(picture, &picture->image);
}

}  // namespace

// frame_ is null if allocation fails, which is why every method checks it before use.
CFullPictureKeeper::CFullPictureKeeper() : frame_(av_frame_alloc()) {}
CFullPictureKeeper::~CFullPictureKeeper() = default;

void CFullPictureKeeper::KeepJpeg(const uint8_t* data, size_t size) {
  std::lock_guard lk(lock_);
  // Drops the reference to a kept decoder frame before storing the JPEG, so only one form stays.
  if (frame_) av_frame_unref(frame_.get());
  haveFrame_ = false;
  try {
    jpeg_.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    // On bad_alloc nothing is kept, and Empty reports true.
    jpeg_.clear();
  }
}

bool CFullPictureKeeper::KeepPlanes(const UMC::VideoData& picture) {
  std::lock_guard lk(lock_);
  jpeg_.clear();
  haveFrame_ = false;
  // A negative format, such as AV_PIX_FMT_NONE, cannot be copied or converted.
  if (!frame_ || picture.width <= 0 || picture.height <= 0 || picture.format < 0) return false;
  if (picture.frame != nullptr) {
    // A reference, not a copy: the decoder takes another buffer for its next picture.
    av_frame_unref(frame_.get());
    // On failure frame_ is left unreferenced and haveFrame_ stays false.
    if (av_frame_ref(frame_.get(), picture.frame) < 0) return false;
  } else {
    // Planes inside a received frame: copied, into a buffer reused while
    // nobody else holds it and the size stays.
    AVFrame* f = frame_.get();
    // A buffer shared with a decoder is not writable, so after a reference the next copy allocates
    // a fresh buffer instead of writing into the decoder's.
    const bool reusable = f->buf[0] != nullptr && f->width == picture.width && f->height == picture.height &&
                          f->format == picture.format && av_frame_is_writable(f) != 0;
    if (!reusable) {
      av_frame_unref(f);
      f->width = picture.width;
      f->height = picture.height;
      f->format = picture.format;
      if (av_frame_get_buffer(f, 0) < 0) return false;
    }
    const uint8_t* planes[4] = {picture.planes[0], picture.planes[1], picture.planes[2], picture.planes[3]};
    av_image_copy(f->data, f->linesize, planes, picture.pitches, static_cast<AVPixelFormat>(picture.format),
                  picture.width, picture.height);
  }
  // Colour details and haveFrame_ are set only after the frame is in place.
  fullRange_ = picture.fullRange;
  colorSpace_ = picture.colorSpace;
  haveFrame_ = true;
  return true;
}

void CFullPictureKeeper::Clear() {
  std::lock_guard lk(lock_);
  jpeg_.clear();
  if (frame_) av_frame_unref(frame_.get());
  haveFrame_ = false;
}

bool CFullPictureKeeper::Empty() const {
  std::lock_guard lk(lock_);
  return jpeg_.empty() && !haveFrame_;
}

CDecodedImagePtr CFullPictureKeeper::Convert() const {
  std::lock_guard lk(lock_);
  if (haveFrame_) return ConvertPlanesLocked();
  if (!jpeg_.empty()) return ConvertJpegLocked();
  return nullptr;
}

CDecodedImagePtr CFullPictureKeeper::ConvertPlanesLocked() const {
  const AVFrame* f = frame_.get();
  UMC::VideoData in;
  in.width = f->width;
  in.height = f->height;
  in.format = f->format;
  in.fullRange = fullRange_;
  in.colorSpace = colorSpace_;
  in.padded = true;  // libavutil's buffers are padded at their ends
  for (int i = 0; i < 4; ++i) {
    in.planes[i] = f->data[i];
    in.pitches[i] = f->linesize[i];
  }
  // MakePicture returns null for zero sizes or when memory runs out.
  auto picture = MakePicture(in.width, in.height);
  if (!picture) return nullptr;
  UMC::VideoProcessing processing;
  if (processing.ConvertToBgr24(in, picture->pixels.get(), picture->image.pitch) != UMC::Status::Ok) return nullptr;
  return Handle(picture);
}

CDecodedImagePtr CFullPictureKeeper::ConvertJpegLocked() const {
  // A fresh decoder per call, so nothing of one snapshot's decoding carries into the next.
  UMC::MJPEGVideoDecoder decoder;
  if (decoder.Init(1) != UMC::Status::Ok) return nullptr;
  // The header first, for the size of the buffer.
  UMC::Bgr24Target probe{nullptr, 0};
  UMC::VideoData out;
  std::shared_ptr<COwnedPicture> picture;
  {
    // A one-byte target refuses the picture but reports its size.
    uint8_t byte = 0;
    probe.data = &byte;
    probe.capacity = 1;
    // Its status is ignored, since this call is expected to fail; only the width and height it
    // leaves in out are used.
    decoder.GetFrameInto(jpeg_.data(), jpeg_.size(), &probe, &out);
  }
  // The product is taken in 64 bits; 70000 by 70000 would overflow 32-bit int.
  if (out.width <= 0 || out.height <= 0 || out.width * int64_t{out.height} > UMC::kMaxPicturePixels) return nullptr;
  picture = MakePicture(out.width, out.height);
  if (!picture) return nullptr;
  UMC::Bgr24Target target{picture->pixels.get(), UMC::Bgr24Bytes(out.width, out.height)};
  UMC::VideoData described;
  if (decoder.GetFrameInto(jpeg_.data(), jpeg_.size(), &target, &described) != UMC::Status::Ok) return nullptr;
  // When the decoder did not write BGR24 into target, described holds planes to convert; their
  // size must match the probe's so they fit the buffer.
  if (!target.written) {
    UMC::VideoProcessing processing;
    if (described.width != out.width || described.height != out.height ||
        processing.ConvertToBgr24(described, picture->pixels.get(), picture->image.pitch) != UMC::Status::Ok)
      return nullptr;
  }
  return Handle(picture);
}
