/*
 * Reads the text header of an uncompressed frame (width, height and format lines, ended by a blank
 * line) and describes the I420 or NV12 planes that follow it in place, without copying.
 * ParseRawImageHeader finds and checks the header, and RawImageBytes gives the payload size that
 * its format and dimensions need. GetFrame checks that size against the data and fills the plane
 * pointers and pitches of picture_, which it keeps between calls.
 */
#include "video/raw_video_decoder.h"

#include "platform/ascii_text.h"

#include <algorithm>
#include <string_view>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace UMC {

namespace {
// Above any 32-bit size, yet low enough that every plane product fits in 64 bits.
constexpr int64_t kMaxDimension = int64_t{1} << 31;


// The rest of the first line (split at CR and LF) that begins with key.
bool FindValue(std::string_view header, std::string_view key, std::string_view* value) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(pos, end - pos);
    // The match ignores case, and the key includes its trailing space, so "image-width:640" does
    // not match.
    if (StartsWithNoCase(line, key)) {
      *value = TrimAscii(line.substr(key.size()));
      return true;
    }
    // Skips a single CR or LF; the empty line between "\r" and "\n" matches no key.
    pos = end + 1;
  }
  return false;
}

// Leading decimal digits; none gives 0. Saturates, so a huge value stays huge.
int64_t LeadingNumber(std::string_view s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // "640abc" gives 640; a longer digit run stays at kMaxDimension instead of overflowing.
    v = std::min<int64_t>(v * 10 + (c - '0'), kMaxDimension);
  }
  return v;
}
}  // namespace

bool ParseRawImageHeader(const uint8_t* data, size_t size, RawImageHeader* header) {
  if (data == nullptr || header == nullptr) return false;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // The header is text: the search for its end stops at the first zero byte.
  const std::string_view text = all.substr(0, std::min(all.find('\0'), all.size()));
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  // The head includes the blank line's four bytes, so headerLength points at the first payload
  // byte.
  const std::string_view head = text.substr(0, end + 4);

  std::string_view width, height, format;
  if (!FindValue(head, "image-width: ", &width) || !FindValue(head, "image-height: ", &height) ||
      !FindValue(head, "image-format: ", &format))
    return false;
  RawImageHeader h;
  h.headerLength = head.size();
  // Missing digits give 0, which RawImageBytes turns into a rejection.
  h.width = LeadingNumber(width);
  h.height = LeadingNumber(height);
  if (EqualsNoCase(format, "i420"))
    h.format = RawFormat::I420;
  else if (EqualsNoCase(format, "nv12"))
    h.format = RawFormat::NV12;
  else
    return false;
  *header = h;
  return true;
}

uint64_t RawImageBytes(const RawImageHeader& header) {
  if (header.width <= 0 || header.height <= 0) return 0;
  const auto w = static_cast<uint64_t>(header.width);
  const auto h = static_cast<uint64_t>(header.height);
  // Chroma sizes round up. For w=5 and h=3, cw=3 and ch=2, so I420 needs 15+2*3*2=27 bytes, and
  // NV12 needs 6*(3+2)=30 (an even pitch over 3 luma rows and 2 chroma rows).
  const uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (header.format) {
    case RawFormat::I420: return w * h + 2 * cw * ch;
    case RawFormat::NV12: return (w + (w & 1)) * (h + ch);
    default: return 0;
  }
}

Status RAWVideoDecoder::Init(int /*threads*/) {
  picture_ = VideoData();
  return Status::Ok;
}

Status RAWVideoDecoder::GetFrame(const uint8_t* data, size_t size, VideoData* out) {
  if (data == nullptr) return Status::NoPicture;
  if (out == nullptr) return Status::Error;
  RawImageHeader header;
  if (!ParseRawImageHeader(data, size, &header)) return Status::Error;
  const uint64_t needed = RawImageBytes(header);
  // The converter takes int sizes; anything that large is no camera picture.
  if (needed == 0 || needed > size - header.headerLength || header.width > INT32_MAX / 4 ||
      header.height > INT32_MAX / 4)
    return Status::Error;

  const auto w = static_cast<int32_t>(header.width);
  const auto h = static_cast<int32_t>(header.height);
  const int format = header.format == RawFormat::I420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  // picture_ is rebuilt only when the size or format changes; otherwise only the planes and
  // pitches below are rewritten.
  if (w != picture_.width || h != picture_.height || format != picture_.format) {
    picture_ = VideoData();
    picture_.width = w;
    picture_.height = h;
    picture_.format = format;
  }
  const uint8_t* y = data + header.headerLength;
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (header.format == RawFormat::I420) {
    picture_.planes[0] = y;
    picture_.planes[1] = y + static_cast<size_t>(w) * h;
    picture_.planes[2] = picture_.planes[1] + static_cast<size_t>(cw) * ch;
    picture_.pitches[0] = w;
    picture_.pitches[1] = picture_.pitches[2] = cw;
  } else {
    // Interleaved UV pairs take 2*cw bytes per row, and the luma plane uses that same even pitch.
    const int32_t p = w + (w & 1);
    picture_.planes[0] = y;
    picture_.planes[1] = y + static_cast<size_t>(p) * h;
    picture_.pitches[0] = picture_.pitches[1] = p;
  }
  *out = picture_;
  return Status::Ok;
}

}  // namespace UMC
