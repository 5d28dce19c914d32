/*
 * Tests CUmcVideoDecoder and the UMC decoder kits it is built on, using streams encoded at run
 * time by test_streams, so a test skips itself or a case when the needed libavcodec encoder is
 * absent. DecodeAll feeds each frame with Decode and then drains GetNextImage until it reports no
 * picture, copying every picture together with its whole sentinel-filled buffer. ExpectSolid then
 * checks the colour, the row padding and the byte past the last row. CLibavcodecMessages captures
 * libavcodec's error log for the length of one check, so a test can tell that libavcodec itself
 * refused a picture size.
 */
#include "video/umc_video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/video/test_streams.h"
#include "video/video_codec_kit.h"
#include "video/new_image_callback.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using test_streams::Bgr;
using test_streams::Bytes;

// Fields are in Bgr order (b, g, r), so the first entry is pure red; each test compares picture i
// with entry i.
const std::vector<Bgr> kColours = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {40, 120, 200}};

// The reported size plus a copy of the entire decode buffer, including the sentinel bytes beyond
// the picture.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgr;
};

// Feeds every frame and collects each picture with its whole buffer, so that
// writes outside the picture show as changed sentinel bytes.
std::vector<Picture> DecodeAll(CUmcVideoDecoder& decoder, const std::vector<Bytes>& frames, size_t bufferSize,
                               int* errors) {
  std::vector<Picture> pictures;
  // A capacity of 0 after a call means no picture came out; any other value means the buffer holds
  // one, and it is copied whole.
  auto take = [&](std::vector<uint8_t>& buffer, int32_t capacity, int32_t w, int32_t h) {
    if (capacity != 0) pictures.push_back({w, h, buffer});
  };
  for (const auto& frame : frames) {
    // 0xAB is the sentinel: any byte still holding it was never written. Capacity goes in as the
    // buffer size and comes back as the bytes used.
    std::vector<uint8_t> buffer(bufferSize, 0xAB);
    int32_t capacity = static_cast<int32_t>(buffer.size()), w = 0, h = 0;
    // A failed Decode counts one error, but the loop still drains whatever pictures the decoder
    // holds.
    if (!decoder.Decode(frame.data(), static_cast<int32_t>(frame.size()), buffer.data(), capacity, w, h)) ++*errors;
    take(buffer, capacity, w, h);
    // Drains every picture that this frame released before the next frame is fed.
    for (;;) {
      // Refilled before each call so that a later picture's padding check is not fooled by bytes
      // written for an earlier one.
      std::fill(buffer.begin(), buffer.end(), 0xAB);
      capacity = static_cast<int32_t>(buffer.size());
      if (!decoder.GetNextImage(buffer.data(), capacity, w, h)) ++*errors;
      if (capacity == 0) break;
      take(buffer, capacity, w, h);
    }
  }
  return pictures;
}

void ExpectSolid(const Picture& p, Bgr c, int tolerance, const std::string& where) {
  // Rows are padded: 70 pixels give 210 bytes and a pitch of 212, and 5 pixels give 16.
  const int pitch = Bgr24Pitch(p.width);
  // The largest difference in any channel of any pixel, so lossy coding passes within the
  // tolerance.
  int worst = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.bgr[static_cast<size_t>(y * pitch + x * 3)];
      worst = std::max({worst, std::abs(px[0] - c.b), std::abs(px[1] - c.g), std::abs(px[2] - c.r)});
    }
  EXPECT_LE(worst, tolerance) << where << " first pixel " << int(p.bgr[0]) << "," << int(p.bgr[1]) << "," << int(p.bgr[2]);
  // Bytes between width * 3 and the pitch must keep the sentinel; the first one that does not
  // stops the test.
  for (int y = 0; y < p.height; ++y)
    for (int x = p.width * 3; x < pitch; ++x)
      ASSERT_EQ(p.bgr[static_cast<size_t>(y * pitch + x)], 0xAB) << where << ": row padding written";
  // The first byte after the last row must be untouched. This needs a buffer larger than height *
  // pitch, which the callers' width * height * 4 provides.
  ASSERT_EQ(p.bgr[static_cast<size_t>(p.height * pitch)], 0xAB) << where << ": wrote past the picture";
}

struct CodecCase {
  const char* codec;    // as the channel names it
  const char* encoder;  // libavcodec encoder
  bool nalUnits;        // fed one NAL unit per frame
};

// Lets gtest print a parameter by its codec name.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.codec; }

class CodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecRoundTrip, EachFrameDecodesToItsColourAtItsSize) {
  const auto& c = GetParam();
  if (!test_streams::HasEncoder(c.encoder)) GTEST_SKIP() << c.encoder << " not available";
  // 70 pixels: the 210-byte rows need two bytes of padding to reach 212.
  test_streams::EncodeOptions options{c.encoder, 70, 46, 0, 3};
  std::vector<Bytes> frames = test_streams::EncodeSolid(options, kColours);
  ASSERT_EQ(frames.size(), kColours.size());
  // H.264 is fed one NAL unit per frame, as the channel receives it. The expected count of five
  // pictures still holds because only slices yield pictures.
  if (c.nalUnits) frames = test_streams::SplitNalUnits(frames);

  CUmcVideoDecoder decoder;
  ASSERT_TRUE(decoder.Init(c.codec));
  int errors = 0;
  // 70 * 46 * 4 bytes leave room after the 212 * 46 bytes of the picture for the past-the-end
  // sentinel.
  const auto pictures = DecodeAll(decoder, frames, 70 * 46 * 4, &errors);
  EXPECT_EQ(errors, 0);
  ASSERT_EQ(pictures.size(), kColours.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].width, 70);
    EXPECT_EQ(pictures[i].height, 46);
    ExpectSolid(pictures[i], kColours[i], 10, std::string(c.codec) + " picture " + std::to_string(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip,
                         ::testing::Values(CodecCase{"h264", "libx264", true}, CodecCase{"mp4v-es", "mpeg4", false},
                                           CodecCase{"jpeg", "mjpeg", false}),
                         [](const auto& info) {
                           // Test names come from the encoder, for example libx264 or mjpeg.
                           std::string n = info.param.encoder;
                           return n;
                         });

struct JpegCase {
  const char* name;
  const char* encoder;
  const char* pixelFormat;
  bool direct;  // TurboJPEG writes the picture itself; else libavcodec describes it
};

// Every JPEG flavour gives its colours at its size; the ones TurboJPEG
// knows are written straight into the buffer, the others (lossless JPEG)
// come from libavcodec.
TEST(JpegDecoding, EveryFlavourDecodesAndOnlyUnknownOnesGoToLibavcodec) {
  // The three baseline chroma layouts are expected to be written directly into the buffer;
  // lossless JPEG is expected to come back as planes from libavcodec.
  const JpegCase cases[] = {{"baseline 4:2:0", "mjpeg", "yuvj420p", true},
                            {"baseline 4:2:2", "mjpeg", "yuvj422p", true},
                            {"baseline 4:4:4", "mjpeg", "yuvj444p", true},
                            {"lossless", "ljpeg", "yuvj420p", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this flavour is dropped when its encoder is absent; the others still run.
    if (!test_streams::HasEncoder(c.encoder)) continue;
    test_streams::EncodeOptions options{c.encoder, 70, 46};
    options.pixelFormat = c.pixelFormat;
    const std::vector<Bytes> frames = test_streams::EncodeSolid(options, kColours);
    ASSERT_EQ(frames.size(), kColours.size());

    CUmcVideoDecoder decoder;
    ASSERT_TRUE(decoder.Init("jpeg"));
    int errors = 0;
    const auto pictures = DecodeAll(decoder, frames, 70 * 46 * 4, &errors);
    EXPECT_EQ(errors, 0);
    ASSERT_EQ(pictures.size(), kColours.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_EQ(pictures[i].width, 70);
      EXPECT_EQ(pictures[i].height, 46);
      ExpectSolid(pictures[i], kColours[i], 10, "picture " + std::to_string(i));
    }

    // A second pass through the kit shows which path the first frame took: target.written is set
    // when the picture went straight into the buffer, and planes[0] is set when libavcodec
    // described it instead.
    auto kit = UMC::CreateVideoDecoder("jpeg");
    ASSERT_EQ(kit->Init(1), UMC::Status::Ok);
    std::vector<uint8_t> buffer(70 * 46 * 4);
    UMC::Bgr24Target target{buffer.data(), static_cast<int64_t>(buffer.size())};
    UMC::VideoData picture;
    ASSERT_EQ(kit->GetFrameInto(frames[0].data(), frames[0].size(), &target, &picture), UMC::Status::Ok);
    EXPECT_EQ(target.written, c.direct);
    EXPECT_EQ(picture.planes[0] != nullptr, !c.direct);
  }
}

TEST(JpegDecoding, PictureLargerThanTheBufferIsAnErrorAndWritesNothing) {
  if (!test_streams::HasEncoder("mjpeg")) GTEST_SKIP();
  const auto frames = test_streams::EncodeSolid({"mjpeg", 30, 20}, {{10, 20, 30}});
  ASSERT_EQ(frames.size(), 1u);
  // The exact padded size of a 30 by 20 picture; the first call gets one byte less.
  const int32_t needed = Bgr24Pitch(30) * 20;
  std::vector<uint8_t> buffer(static_cast<size_t>(needed), 0xAB);
  CUmcVideoDecoder decoder;
  ASSERT_TRUE(decoder.Init("jpeg"));
  // Too small by one byte: Decode must fail, report capacity 0, and leave every sentinel byte in
  // place.
  int32_t capacity = needed - 1, w = 0, h = 0;
  EXPECT_FALSE(decoder.Decode(frames[0].data(), static_cast<int32_t>(frames[0].size()), buffer.data(), capacity, w, h));
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), needed);
  // The same frame then succeeds with the exact size, and capacity reports every byte as used.
  capacity = needed;
  EXPECT_TRUE(decoder.Decode(frames[0].data(), static_cast<int32_t>(frames[0].size()), buffer.data(), capacity, w, h));
  EXPECT_EQ(capacity, needed);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
}

// What libavcodec says while a test runs; it says nothing otherwise.
class CLibavcodecMessages {
 public:
  // Clears the shared texts, saves the log level and lowers it to errors only. The callback
  // captures nothing, so unary + turns it into the plain function pointer that av_log_set_callback
  // takes, and it reaches its storage through static functions. Messages less severe than
  // AV_LOG_ERROR are dropped, and longer lines are cut to 255 characters.
  CLibavcodecMessages() {
    Texts().clear();
    level_ = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(+[](void*, int level, const char* format, va_list arguments) {
      if (level > AV_LOG_ERROR) return;
      char line[256];
      vsnprintf(line, sizeof line, format, arguments);
      std::lock_guard lk(Lock());
      Texts().push_back(line);
    });
  }
  // Puts back libavcodec's default callback and the saved level, so messages outside a check go to
  // the default output again.
  ~CLibavcodecMessages() {
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(level_);
  }
  // True when any captured line contains text as a substring.
  bool Said(const std::string& text) const {
    std::lock_guard lk(Lock());
    return std::any_of(Texts().begin(), Texts().end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }

 private:
  // Shared by every instance, so only one instance should be alive at a time; the constructor
  // clears what an earlier one kept.
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  // Guards the texts, because the callback may be called from a thread other than the test's own.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  int level_;
};

// A header may claim any size; the decoder must refuse one that no camera
// sends before it allocates for it. Lossless JPEG goes to libavcodec.
TEST(JpegDecoding, AHeaderClaimingAHugePictureIsRefusedBeforeDecoding) {
  if (!test_streams::HasEncoder("ljpeg")) GTEST_SKIP();
  test_streams::EncodeOptions options{"ljpeg", 16, 16};
  options.pixelFormat = "yuvj420p";
  auto frames = test_streams::EncodeSolid(options, {{10, 20, 30}});
  ASSERT_EQ(frames.size(), 1u);
  // Edited in place: the size fields are overwritten for each case.
  Bytes& jpeg = frames[0];
  // SOF3: FF C3, length (2), precision (1), height (2), width (2).
  size_t sof = 0;
  while (sof + 8 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC3)) ++sof;
  // The marker must be found with all eight of its following bytes inside the frame, or the writes
  // below would run past the end.
  ASSERT_LT(sof + 8, jpeg.size());
  // libavcodec believes a size only from a packet large enough to hold it.
  jpeg.resize(jpeg.size() + 512 * 1024, 0);
  // Both accepted cases are 16,777,216 pixels; the refused ones are 81,000,000 and 72,088,500
  // pixels.
  const struct {
    int width, height;
    bool refused;
  } cases[] = {{4096, 4096, false}, {8192, 2048, false}, {9000, 9000, true}, {65535, 1100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Height and width are written big-endian into the SOF3 fields.
    jpeg[sof + 5] = static_cast<uint8_t>(c.height >> 8);
    jpeg[sof + 6] = static_cast<uint8_t>(c.height);
    jpeg[sof + 7] = static_cast<uint8_t>(c.width >> 8);
    jpeg[sof + 8] = static_cast<uint8_t>(c.width);
    auto kit = UMC::CreateVideoDecoder("jpeg");
    ASSERT_EQ(kit->Init(1), UMC::Status::Ok);
    std::vector<uint8_t> buffer(16 * 16 * 4);
    UMC::Bgr24Target target{buffer.data(), static_cast<int64_t>(buffer.size())};
    UMC::VideoData picture;
    // Built fresh for each case, so Said sees only what this case's decode logged.
    const CLibavcodecMessages messages;
    // Below the bound libavcodec conceals the missing data and hands out a
    // picture of the claimed size; above it, nothing is allocated.
    const UMC::Status status = kit->GetFrameInto(jpeg.data(), jpeg.size(), &target, &picture);
    // Accepted sizes must give Ok with exactly the claimed size; refused sizes must not.
    EXPECT_EQ(status == UMC::Status::Ok && picture.width == c.width && picture.height == c.height, !c.refused);
    // A refusal must also be libavcodec's own "exceeds" message, which shows the check happened
    // before decoding.
    EXPECT_EQ(messages.Said("Picture size " + std::to_string(c.width) + "x" + std::to_string(c.height) + " exceeds"),
              c.refused);
  }
}

TEST(H264ImmediateOutput, PictureLeavesWithItsLastSliceNalUnit) {
  if (!test_streams::HasEncoder("libx264")) GTEST_SKIP() << "libx264 not available";
  // A key-frame interval of 50 makes only the first of the five pictures a key frame.
  test_streams::EncodeOptions options{"libx264", 64, 48, 0, 50};
  const auto nals = test_streams::SplitNalUnits(test_streams::EncodeSolid(options, kColours));
  CUmcVideoDecoder decoder;
  ASSERT_TRUE(decoder.Init("h264"));
  // 64 * 3 is already a multiple of four, so the picture fills exactly the capacity passed in. The
  // 16 extra sentinel bytes catch a write past it, and the buffer is never refilled, so that check
  // stays meaningful.
  std::vector<uint8_t> buffer(64 * 48 * 3 + 16, 0xAB);
  size_t pictures = 0;
  for (const auto& nal : nals) {
    const int type = test_streams::NalType(nal);
    int32_t capacity = 64 * 48 * 3, w = 0, h = 0;
    ASSERT_TRUE(decoder.Decode(nal.data(), static_cast<int32_t>(nal.size()), buffer.data(), capacity, w, h));
    // Types 1 and 5 are the non-IDR and IDR slices; every other NAL unit, such as a parameter set,
    // must give no picture.
    if (type == 1 || type == 5) {
      // Single-slice pictures: the slice completes the picture, no later NAL
      // unit is needed to release it.
      ASSERT_NE(capacity, 0) << "picture " << pictures << " held back";
      ExpectSolid({w, h, buffer}, kColours[pictures], 10, "picture " + std::to_string(pictures));
      ++pictures;
    } else {
      EXPECT_EQ(capacity, 0) << "NAL type " << type << " gave a picture";
    }
  }
  EXPECT_EQ(pictures, kColours.size());
}

// Machines with more than two processors decode with two threads; the
// picture must still leave with its slice.
TEST(H264ImmediateOutput, HoldsWithTwoDecodingThreads) {
  if (!test_streams::HasEncoder("libx264")) GTEST_SKIP() << "libx264 not available";
  test_streams::EncodeOptions options{"libx264", 64, 48, 0, 50};
  const auto nals = test_streams::SplitNalUnits(test_streams::EncodeSolid(options, kColours));
  auto decoder = UMC::CreateVideoDecoder("h264");
  ASSERT_TRUE(decoder);
  // Two decoding threads; each slice must still return Ok from its own GetFrame call, and every
  // other NAL unit must return NoPicture.
  ASSERT_EQ(decoder->Init(2), UMC::Status::Ok);
  size_t pictures = 0;
  for (const auto& nal : nals) {
    UMC::VideoData picture;
    const int type = test_streams::NalType(nal);
    const UMC::Status status = decoder->GetFrame(nal.data(), nal.size(), &picture);
    if (type == 1 || type == 5) {
      ASSERT_EQ(status, UMC::Status::Ok) << "picture " << pictures << " held back";
      EXPECT_EQ(picture.width, 64);
      ++pictures;
    } else {
      EXPECT_EQ(status, UMC::Status::NoPicture) << "NAL type " << type;
    }
  }
  EXPECT_EQ(pictures, kColours.size());
}

TEST(UmcVideoDecoder, InitPicksADecoderOnlyForKnownCodecs) {
  // Both the bare codec name and the media type form of h264 are accepted; audio codecs and the
  // empty name are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"h264", true},   {"mp4v-es", true}, {"jpeg", true}, {"x-raw", true},
      {"video/h264", true}, {"l16", false}, {"pcmu", false}, {"", false}};
  for (const auto& [codec, ready] : cases) {
    CUmcVideoDecoder decoder;
    EXPECT_EQ(decoder.Init(codec), ready) << codec;
    EXPECT_EQ(decoder.IsInitialised(), ready) << codec;
  }
  // A decoder that is not ready decodes nothing.
  CUmcVideoDecoder decoder;
  EXPECT_FALSE(decoder.Init("l16"));
  // A 2 by 2 raw frame that a raw decoder would accept, so the failure comes only from the decoder
  // not being ready.
  const Bytes frame = test_streams::RawFrame("i420", 2, 2, test_streams::SolidI420(2, 2, 128, 128, 128));
  std::vector<uint8_t> buffer(64);
  int32_t capacity = 64, w = 0, h = 0;
  EXPECT_FALSE(decoder.Decode(frame.data(), static_cast<int32_t>(frame.size()), buffer.data(), capacity, w, h));
}

TEST(UmcVideoDecoder, ReInitReplacesTheDecoder) {
  CUmcVideoDecoder decoder;
  ASSERT_TRUE(decoder.Init("h264"));
  // Calling Init again with another codec replaces the H.264 decoder; the raw frame then decodes
  // into 2 rows of pitch 8, which is 16 bytes.
  ASSERT_TRUE(decoder.Init("x-raw"));
  const Bytes frame = test_streams::RawFrame("i420", 2, 2, test_streams::SolidI420(2, 2, 128, 128, 128));
  std::vector<uint8_t> buffer(64);
  int32_t capacity = 64, w = 0, h = 0;
  EXPECT_TRUE(decoder.Decode(frame.data(), static_cast<int32_t>(frame.size()), buffer.data(), capacity, w, h));
  EXPECT_EQ(capacity, 16);
  // After Close the decoder is no longer initialised and refuses the same frame.
  decoder.Close();
  EXPECT_FALSE(decoder.IsInitialised());
  capacity = 64;
  EXPECT_FALSE(decoder.Decode(frame.data(), static_cast<int32_t>(frame.size()), buffer.data(), capacity, w, h));
}

TEST(UmcVideoDecoder, PictureLargerThanTheBufferIsAnErrorAndWritesNothing) {
  CUmcVideoDecoder decoder;
  ASSERT_TRUE(decoder.Init("x-raw"));
  const Bytes frame = test_streams::RawFrame("i420", 5, 3, test_streams::SolidI420(5, 3, 128, 128, 128));
  // 5 pixels give 15 bytes padded to 16, times 3 rows.
  const int32_t needed = Bgr24Pitch(5) * 3;  // 48
  std::vector<uint8_t> buffer(64, 0xAB);
  int32_t capacity = needed - 1, w = 0, h = 0;
  EXPECT_FALSE(decoder.Decode(frame.data(), static_cast<int32_t>(frame.size()), buffer.data(), capacity, w, h));
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), 64);
  capacity = needed;
  EXPECT_TRUE(decoder.Decode(frame.data(), static_cast<int32_t>(frame.size()), buffer.data(), capacity, w, h));
  EXPECT_EQ(capacity, needed);
}

TEST(UmcVideoDecoder, CorruptFrameIsAnErrorAndTheNextFrameStillDecodes) {
  if (!test_streams::HasEncoder("mjpeg")) GTEST_SKIP();
  test_streams::EncodeOptions options{"mjpeg", 64, 48};
  const auto frames = test_streams::EncodeSolid(options, {{0, 0, 255}, {255, 0, 0}});
  ASSERT_EQ(frames.size(), 2u);
  // The first third of the first frame, with every byte after the first two overwritten by a fixed
  // pattern.
  Bytes corrupt(frames[0].begin(), frames[0].begin() + static_cast<long>(frames[0].size() / 3));
  for (size_t i = 2; i < corrupt.size(); ++i) corrupt[i] = static_cast<uint8_t>(i * 37);

  CUmcVideoDecoder decoder;
  ASSERT_TRUE(decoder.Init("jpeg"));
  int errors = 0;
  auto pictures = DecodeAll(decoder, {corrupt}, 64 * 48 * 4, &errors);
  // Exactly one error: Decode fails, and the drain that follows reports no picture without
  // failing.
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(pictures.empty());
  errors = 0;
  // The same decoder, with no reset in between, must decode the next whole frame.
  pictures = DecodeAll(decoder, {frames[1]}, 64 * 48 * 4, &errors);
  EXPECT_EQ(errors, 0);
  ASSERT_EQ(pictures.size(), 1u);
  ExpectSolid(pictures[0], {255, 0, 0}, 10, "after the corrupt frame");
}

}  // namespace
