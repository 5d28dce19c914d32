/*
 * Encodes blue-green-red pictures to PNG through libavcodec and to JPEG through libjpeg-turbo, and
 * writes files whole. Usable gates both encoders. PNG copies each pixel as RGB24 into a frame of
 * its own, while JPEG passes the rows unchanged to tjCompress2. WriteFileWhole creates a uniquely
 * named temporary file beside the target, then writes, syncs, closes and renames it.
 * WritePicturePng feeds the PNG encoder's output to it, and PictureFileKindOf looks only at the
 * extension of the last name component.
 */
#include "control/view/picture_file.h"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/ascii_text.h"
#include "platform/debug_log.h"
#include "video/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {
bool Usable(const uint8_t* pixels, int width, int height, int pitch, int bpp) {
  // Only 3 or 4 bytes per pixel are read, and each row must cover width * bpp bytes.
  return pixels && width > 0 && height > 0 && (bpp == 3 || bpp == 4) && pitch >= width * bpp;
}

struct CTurboDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
}  // namespace

std::vector<uint8_t> EncodePicturePng(const uint8_t* pixels, int width, int height, int pitch, int bpp) {
  if (!Usable(pixels, width, height, pitch, bpp)) return {};
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return {};
  AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
  AVFramePtr frame(av_frame_alloc());
  AVPacketPtr packet(av_packet_alloc());
  // The handles free the context, frame and packet on every return, including this one.
  if (!ctx || !frame || !packet) return {};
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  ctx->time_base = {1, 1};
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return {};
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = pixels + static_cast<size_t>(y) * pitch;
    uint8_t* out = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      // Blue and red swap places for RGB24; with 4 bytes per pixel the bpp stride skips the fourth
      // byte.
      out[3 * x] = in[bpp * x + 2];
      out[3 * x + 1] = in[bpp * x + 1];
      out[3 * x + 2] = in[bpp * x];
    }
  }
  // One frame is sent and one packet received; a failure of either step yields an empty result.
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_receive_packet(ctx.get(), packet.get()) < 0)
    return {};
  return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

std::vector<uint8_t> EncodePictureJpeg(const uint8_t* pixels, int width, int height, int pitch, int quality) {
  if (!Usable(pixels, width, height, pitch, 3)) return {};
  std::unique_ptr<void, CTurboDeleter> turbo(tjInitCompress());
  if (!turbo) return {};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // 4:4:4 keeps the colours of small details as the camera decoded them.
  const int rc = tjCompress2(turbo.get(), pixels, width, pitch, height, TJPF_BGR, &out, &size, TJSAMP_444, quality,
                             TJFLAG_ACCURATEDCT);
  std::vector<uint8_t> bytes;
  // The library's output is copied out and then freed on every path, including failure.
  if (rc == 0 && out) bytes.assign(out, out + size);
  tjFree(out);
  return bytes;
}

bool WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  // An empty path, or one ending in '/', names no file.
  if (path.empty() || path.back() == '/') return false;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "/tmp/a.png" in process 42 the stem is "/tmp/.a.png.42" and the first name tried is
  // "/tmp/.a.png.42.0.tmp"; a bare "a.png" gives "./.a.png.42".
  const std::string stem = folder + (folder.back() == '/' ? "" : "/") + "." + name + "." + std::to_string(getpid());
  // O_EXCL with a name of our own, not mkstemp: the file gets the mode any
  // new file gets under the process's umask, not mkstemp's private one.
  static std::atomic<uint32_t> serial{0};
  std::string temp;
  int fd = -1;
  // At most 100 names are tried; only EEXIST moves on to the next number, and any other error
  // stops at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The atomic counter gives threads of one process distinct names, and the process id keeps
    // processes apart.
    temp = stem + "." + std::to_string(serial.fetch_add(1)) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    DebugLog(ELogLevel::Error, "picture", "cannot create a file in %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; a write of zero bytes counts as failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // errno from the failed write is saved before fsync or close can overwrite it.
  const int writeError = ok ? 0 : errno;
  ok = ok && fsync(fd) == 0;
  // close runs even after a failed write or sync, so the descriptor is always released.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    DebugLog(ELogLevel::Error, "picture", "cannot write %s: %s", name.c_str(),
             std::strerror(writeError ? writeError : errno));
    // The temporary file is removed after any failure, including a failed rename.
    unlink(temp.c_str());
  }
  return ok;
}

bool WritePicturePng(const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
                     int bytesPerPixel) {
  const std::vector<uint8_t> png = EncodePicturePng(pixels, width, height, pitch, bytesPerPixel);
  return !png.empty() && WriteFileWhole(path, png);
}

EPictureFileKind PictureFileKindOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The length checks keep a bare ".png", ".jpg" or ".jpeg" from counting as a picture name.
  if (EndsWithNoCase(name, ".png") && name.size() > 4) return EPictureFileKind::Png;
  if ((EndsWithNoCase(name, ".jpg") && name.size() > 4) || (EndsWithNoCase(name, ".jpeg") && name.size() > 5))
    return EPictureFileKind::Jpeg;
  return EPictureFileKind::Unknown;
}
