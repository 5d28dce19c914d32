/*
 * Tests parsing of the text header in front of raw pictures, and the "x-raw" path of
 * CUmcVideoDecoder, which converts I420 or NV12 planes to BGR24 rows with the pitch given by
 * Bgr24Pitch. The RawDecode fixture passes capacity in as the buffer size and reads it back as the
 * number of bytes written, which is 0 on failure. The output buffer is prefilled with 0xAB, so any
 * write outside the picture or into row padding can be seen. GuardedBuffer places a frame so that
 * it ends right at an inaccessible page, which makes any read past the frame fault.
 */
#include "video/raw_video_decoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/video/test_streams.h"
#include "video/new_image_callback.h"
#include "video/umc_video_decoder.h"

namespace {
using namespace std::string_literals;

using test_streams::Bytes;

// ok is the expected parse result; width, height and format are checked only when ok is true.
struct HeaderCase {
  const char* name;
  std::string text;
  bool ok;
  int64_t width, height;
  UMC::RawFormat format;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class RawHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RawHeader, Parses) {
  const auto& c = GetParam();
  UMC::RawImageHeader h;
  const bool ok = UMC::ParseRawImageHeader(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), &h);
  ASSERT_EQ(ok, c.ok);
  if (!ok) return;
  EXPECT_EQ(h.width, c.width);
  EXPECT_EQ(h.height, c.height);
  EXPECT_EQ(h.format, c.format);
  // The header length is the offset of the first blank line plus its four bytes. For "plain", the
  // format line's CRLF is at 51, so the length is 55, where "PIX" begins.
  EXPECT_EQ(h.headerLength, c.text.find("\r\n\r\n") + 4);
}

using F = UMC::RawFormat;
// Between them the cases expect the following: keys match in any letter case, surrounding spaces
// are ignored, and lines may end with a lone CR or LF. The first matching key wins, and digits are
// read up to the first non-digit, so "x" reads as 0. Oversized numbers clamp to 2^31. Parsing
// fails without a space after the colon, without a known format, or without a blank line before
// the key. A zero byte inside the header also makes it fail.
INSTANTIATE_TEST_SUITE_P(
    Table, RawHeader,
    ::testing::Values(
        HeaderCase{"plain", "image-width: 4\r\nimage-height: 2\r\nimage-format: i420\r\n\r\nPIX", true, 4, 2, F::I420},
        HeaderCase{"capitals_and_spaces", "Image-Width:  640 \r\nIMAGE-HEIGHT: 480\r\nImage-Format: NV12\r\n\r\n", true,
                   640, 480, F::NV12},
        HeaderCase{"other_order_and_extra_lines",
                   "x-camera: 1\r\nimage-format: i420\r\n\nimage-height: 7\rimage-width: 9\r\n\r\n", true, 9, 7,
                   F::I420},
        HeaderCase{"first_matching_line_wins",
                   "image-width: 8\r\nimage-width: 16\r\nimage-height: 2\r\nimage-format: i420\r\n\r\n", true, 8, 2,
                   F::I420},
        HeaderCase{"trailing_text_after_digits", "image-width: 12px\r\nimage-height: x\r\nimage-format: i420\r\n\r\n",
                   true, 12, 0, F::I420},
        HeaderCase{"huge_width_saturates",
                   "image-width: 99999999999999999999999\r\nimage-height: 2\r\nimage-format: i420\r\n\r\n", true,
                   int64_t{1} << 31, 2, F::I420},
        HeaderCase{"no_space_after_colon", "image-width:4\r\nimage-height: 2\r\nimage-format: i420\r\n\r\n", false, 0,
                   0, F::None},
        HeaderCase{"missing_format", "image-width: 4\r\nimage-height: 2\r\n\r\n", false, 0, 0, F::None},
        HeaderCase{"unknown_format", "image-width: 4\r\nimage-height: 2\r\nimage-format: yuy2\r\n\r\n", false, 0, 0,
                   F::None},
        HeaderCase{"no_blank_line", "image-width: 4\r\nimage-height: 2\r\nimage-format: i420\r\n", false, 0, 0,
                   F::None},
        HeaderCase{"key_after_header_end",
                   "image-width: 4\r\nimage-height: 2\r\n\r\nimage-format: i420\r\n\r\n", false, 0, 0, F::None},
        HeaderCase{"zero_byte_before_end",
                   "image-width: 4\r\nimage-height: 2\0\r\nimage-format: i420\r\n\r\n"s, false, 0, 0,
                   F::None},
        HeaderCase{"empty", "", false, 0, 0, F::None}),
    [](const auto& info) { return std::string(info.param.name); });

// BT.601 limited range, the conversion every camera's raw pictures use.
void ExpectBgrNear(const uint8_t* px, int y, int u, int v, const std::string& where) {
  // Worked example for Y=81, U=90, V=240: c=75.66, d=-38, e=112, so r is about 254.4, g about -0.5
  // and b about -1.0. After clipping that gives BGR near (0, 0, 254). Each channel may differ by
  // at most 3.
  const double c = 1.164 * (y - 16), d = u - 128, e = v - 128;
  auto clip = [](double x) { return std::clamp(x, 0.0, 255.0); };
  const double r = clip(c + 1.596 * e), g = clip(c - 0.392 * d - 0.813 * e), b = clip(c + 2.017 * d);
  EXPECT_NEAR(px[0], b, 3) << where;
  EXPECT_NEAR(px[1], g, 3) << where;
  EXPECT_NEAR(px[2], r, 3) << where;
}

// SetUp asserts Init, so every test starts with a decoder set up for raw frames.
class RawDecode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(decoder.Init("x-raw")); }
  bool Decode(const Bytes& frame) {
    // capacity is an in-out value, so it is reset to the full buffer size before every call.
    capacity = static_cast<int32_t>(image.size());
    return decoder.Decode(frame.data(), static_cast<int32_t>(frame.size()), image.data(), capacity, width, height);
  }
  CUmcVideoDecoder decoder;
  std::vector<uint8_t> image = std::vector<uint8_t>(4096, 0xAB);
  int32_t capacity = 0, width = 0, height = 0;
};

TEST_F(RawDecode, I420FourByTwoGivesTwelveBytePitch) {
  // Y varies per pixel so that a misplaced plane shows; chroma is a strong red.
  Bytes planes = {41, 81, 121, 161, 61, 101, 141, 181, /*Cb*/ 90, 100, /*Cr*/ 240, 200};
  // With I420 at 4x2, the frame has 8 Y bytes, then a single 2x1 row each of Cb and Cr; pixel x
  // therefore takes chroma index x/2.
  ASSERT_TRUE(Decode(test_streams::RawFrame("i420", 4, 2, planes)));
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 2);
  // The pitch is 4 pixels x 3 bytes = 12, and 12 x 2 rows = 24.
  EXPECT_EQ(capacity, 24);  // pitch 12 x 2 rows
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      ExpectBgrNear(&image[static_cast<size_t>(y * 12 + x * 3)], planes[static_cast<size_t>(y * 4 + x)],
                    planes[static_cast<size_t>(8 + x / 2)], planes[static_cast<size_t>(10 + x / 2)],
                    "pixel " + std::to_string(x) + "," + std::to_string(y));
  EXPECT_EQ(image[24], 0xAB) << "wrote past the picture";
}

TEST_F(RawDecode, Nv12OddWidthReadsEvenPitchRows) {
  // Width 5: rows are 6 bytes; the sixth byte of each Y row is padding.
  const uint8_t pad = 255;
  // The NV12 frame has 2 Y rows of 6 bytes, then one chroma row of 6 bytes holding three CbCr
  // pairs, 18 bytes in all.
  Bytes planes = {50, 60, 70, 80, 90, pad, 100, 110, 120, 130, 140, pad, /*CbCr*/ 90, 240, 90, 240, 90, 240};
  ASSERT_EQ(planes.size(), 18u);
  ASSERT_TRUE(Decode(test_streams::RawFrame("NV12", 5, 2, planes)));
  EXPECT_EQ(width, 5);
  EXPECT_EQ(height, 2);
  const int pitch = Bgr24Pitch(5);
  // Five pixels fill 15 bytes; the test expects the pitch to be 16, leaving one padding byte per
  // row.
  ASSERT_EQ(pitch, 16);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x)
      ExpectBgrNear(&image[static_cast<size_t>(y * pitch + x * 3)], planes[static_cast<size_t>(y * 6 + x)], 90, 240,
                    "pixel " + std::to_string(x) + "," + std::to_string(y));
  // Row padding is not part of the picture and stays as it was.
  EXPECT_EQ(image[15], 0xAB);
  // Offset 32 is the first byte after both rows, so the converter must stop there.
  EXPECT_EQ(image[static_cast<size_t>(2 * pitch)], 0xAB);
}

TEST_F(RawDecode, BadFramesAreErrorsAndLeaveTheDecoderUsable) {
  const Bytes good = test_streams::RawFrame("i420", 4, 2, test_streams::SolidI420(4, 2, 128, 128, 128));
  Bytes shortByOne = good;
  shortByOne.pop_back();
  // Each of these frames must be refused: one byte short, zero width, an unsupported format, a
  // header with no end, or dimensions whose pixel count far exceeds the 64 bytes supplied.
  const std::vector<std::pair<const char*, Bytes>> bad = {
      {"too_few_pixel_bytes", shortByOne},
      {"zero_width", test_streams::RawFrame("i420", 0, 2, Bytes(64, 1))},
      {"yuy2", test_streams::RawFrame("yuy2", 4, 2, Bytes(64, 1))},
      {"no_header_end", Bytes{'i', 'm', 'a', 'g', 'e', '-', 'w', 'i', 'd', 't', 'h', ':', ' ', '4'}},
      {"huge_width", test_streams::RawFrame("i420", 2000000000, 2000000000, Bytes(64, 1))},
  };
  for (const auto& [name, frame] : bad) {
    EXPECT_FALSE(Decode(frame)) << name;
    // A refused frame reports 0 bytes written.
    EXPECT_EQ(capacity, 0) << name;
  }
  // Huge width in the header text itself: far beyond any 32-bit product.
  const std::string hugeText = "image-width: 4294967297\r\nimage-height: 4294967297\r\nimage-format: nv12\r\n\r\n";
  Bytes huge(hugeText.begin(), hugeText.end());
  // Pixel bytes are appended so that the frame fails on its size alone, not because it is empty
  // after the header.
  huge.resize(huge.size() + 64, 1);
  EXPECT_FALSE(Decode(huge));

  // Decoding a good frame after all the failures shows that the decoder still works; bytes after
  // the picture do not change the 24-byte result.
  Bytes extra = good;
  extra.insert(extra.end(), 100, 7);  // bytes after the picture are ignored
  EXPECT_TRUE(Decode(extra));
  EXPECT_EQ(capacity, 24);
}

// The raw path queues nothing: GetNextImage succeeds but reports 0 bytes.
TEST_F(RawDecode, NeverHoldsAPicture) {
  ASSERT_TRUE(Decode(test_streams::RawFrame("i420", 4, 2, test_streams::SolidI420(4, 2, 128, 128, 128))));
  capacity = static_cast<int32_t>(image.size());
  EXPECT_TRUE(decoder.GetNextImage(image.data(), capacity, width, height));
  EXPECT_EQ(capacity, 0);
}

// A frame placed right before an inaccessible page: any read past its end,
// also inside the (uninstrumented) converter, faults.
class GuardedBuffer {
 public:
  // The mapping holds the frame rounded up to whole pages, plus one guard page. For example, a
  // 100-byte frame with 4096-byte pages gives 2 pages, and data_ starts 100 bytes before the
  // guard.
  explicit GuardedBuffer(size_t size) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (size + page_ - 1) / page_ + 1;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // The final page is made inaccessible, so reading the byte right after the frame raises a
    // fault.
    mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
    data_ = base_ + (pages_ - 1) * page_ - size;
  }
  ~GuardedBuffer() { munmap(base_, pages_ * page_); }
  uint8_t* data() { return data_; }

 private:
  size_t page_ = 0, pages_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// Odd widths and widths that are not multiples of 16 exercise the row tails. For every row, the
// padding bytes must stay 0xAB and the last pixel must have the right colour; the byte after the
// last row must also stay 0xAB.
TEST_F(RawDecode, ConverterReadsNoByteAfterTheFrameNorWritesPastEachRow) {
  for (const char* format : {"i420", "nv12"})
    for (int w : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 63, 64, 100})
      for (int h : {1, 2, 3, 9}) {
        // By the worked example in ExpectBgrNear, Y=81, U=90, V=240 gives BGR near (0, 0, 254).
        const Bytes planes = std::string(format) == "i420" ? test_streams::SolidI420(w, h, 81, 90, 240)
                                                           : test_streams::SolidNv12(w, h, 81, 90, 240);
        const Bytes frame = test_streams::RawFrame(format, w, h, planes);
        GuardedBuffer guarded(frame.size());
        std::memcpy(guarded.data(), frame.data(), frame.size());
        // The previous decode changed both the image and capacity, so both are reset for every
        // size.
        std::fill(image.begin(), image.end(), 0xAB);
        capacity = static_cast<int32_t>(image.size());
        const std::string where = std::string(format) + " " + std::to_string(w) + "x" + std::to_string(h);
        ASSERT_TRUE(decoder.Decode(guarded.data(), static_cast<int32_t>(frame.size()), image.data(), capacity, width,
                                   height))
            << where;
        const int pitch = Bgr24Pitch(w);
        for (int y = 0; y < h; ++y) {
          for (int x = w * 3; x < pitch; ++x) ASSERT_EQ(image[static_cast<size_t>(y * pitch + x)], 0xAB) << where;
          ExpectBgrNear(&image[static_cast<size_t>(y * pitch + (w - 1) * 3)], 81, 90, 240, where + " last pixel");
        }
        ASSERT_EQ(image[static_cast<size_t>(h * pitch)], 0xAB) << where;
      }
}

}  // namespace
