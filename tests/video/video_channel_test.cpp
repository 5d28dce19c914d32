/*
 * Tests the CVideo channel end to end. Frames pushed through CDataSink go into a CFrameQueue; the
 * channel's worker decodes them and announces pictures to CImageRecorder, which stands in for the
 * view, and records counts in CStreamStatistics. CObservedVideo counts every frame the worker
 * finishes, including skipped frames that leave no other trace, so each test waits on
 * WaitProcessed before it reads the recorder or the statistics. The cases cover skip periods for
 * H.264, raw and JPEG, bad and empty frames, pictures held back by the decoder, ownership of held
 * pictures, a reader running alongside the worker, the factory, and pictures reduced to the view's
 * drawn size.
 */
#include "video/video.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <libyuv/convert.h>

#include "session/data_sink.h"
#include "session/frame_queue.h"
#include "stats/stream_statistics.h"
#include "tests/video/test_streams.h"
#include "video/umc_video_decoder.h"
#include "video/video_channel_factory.h"

namespace {

using test_streams::Bgr;
using test_streams::Bytes;
using namespace std::chrono_literals;

// Keeps what the view would keep: each announced picture's handle.
class CImageRecorder : public INewImageCallback {
 public:
  // Without KeepAll only the newest handle is kept, as a view holding one picture would; count_
  // counts every announcement either way.
  void OnNewImage(CDecodedImagePtr image) override {
    std::lock_guard lk(lock_);
    images_.push_back(std::move(image));
    if (!keepAll_ && images_.size() > 1) images_.erase(images_.begin());
    ++count_;
  }
  // Not locked, so it is called before the channel starts.
  void KeepAll() { keepAll_ = true; }
  void SetDrawnSize(CDrawnSize size) {
    std::lock_guard lk(lock_);
    drawn_ = size;
  }
  // Called by the channel for each frame, so a change made between pushes applies to the next
  // pictures.
  CDrawnSize DrawnSize() const override {
    std::lock_guard lk(lock_);
    return drawn_;
  }
  int Count() {
    std::lock_guard lk(lock_);
    return count_;
  }
  std::vector<CDecodedImagePtr> Images() {
    std::lock_guard lk(lock_);
    return images_;
  }

 private:
  // Mutable so that the const DrawnSize can lock it.
  mutable std::mutex lock_;
  std::vector<CDecodedImagePtr> images_;
  CDrawnSize drawn_;
  bool keepAll_ = false;
  int count_ = 0;
};

// The real channel, with a count of the frames its worker has finished, so
// that a test knows when skipped frames (which leave no trace) are done.
class CObservedVideo : public CVideo {
 public:
  using CVideo::CVideo;
  // Stops the worker while this class's mutex, condition and counter still exist; the base
  // destructor runs only after they are destroyed.
  ~CObservedVideo() override { Stop(); }
  // Counts are cumulative since construction, so callers pass the total number of frames pushed so
  // far. Returns false after 10 seconds.
  bool WaitProcessed(int n) {
    std::unique_lock lk(lock_);
    return done_.wait_for(lk, 10s, [&] { return processed_ >= n; });
  }

 protected:
  // Counted only after the base class has finished with the frame, so its pictures and statistics
  // are already in place when a waiter wakes.
  void ProcessFrame(const uint8_t* data, uint32_t size, std::string codec, int64_t timestamp) override {
    CVideo::ProcessFrame(data, size, std::move(codec), timestamp);
    std::lock_guard lk(lock_);
    ++processed_;
    done_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int processed_ = 0;
};

// The colour at a picture's centre.
Bgr Centre(const CDecodedImage& image) {
  // For example, 64 by 48 reads row 24 at pixel 32, found through the pitch rather than width * 3.
  const uint8_t* px = image.pixels + (image.height / 2) * image.pitch + (image.width / 2) * 3;
  return {px[0], px[1], px[2]};
}

bool Near(Bgr a, Bgr b, int tolerance) {
  return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance;
}

class VideoChannel : public ::testing::Test {
 protected:
  // Hands the recorder to the channel as its callback, together with the image buffer size and the
  // skip period, then starts the worker.
  void StartChannel(uint32_t imageBufferSize, int32_t skipPeriod) {
    ASSERT_TRUE(video.Configure(&recorder, imageBufferSize, skipPeriod));
    video.Start();
  }
  void Push(const std::string& mediaType, const std::vector<Bytes>& frames) {
    for (const auto& f : frames) sink.PushFrame(CFrameInfo{mediaType, 0, f.data(), static_cast<uint32_t>(f.size())});
  }

  // Holds 400 frames; tests that push more than that push in rounds.
  CFrameQueue queue{400};
  CDataSink sink{&queue};
  CStreamStatistics statistics;
  CImageRecorder recorder;
  // Declared last so that it is destroyed first, while the queue, statistics and recorder it uses
  // still exist.
  CObservedVideo video{&queue, &statistics, 5000000, "", 0};
};

// 10 pictures in 2 groups of 5 (key frame + 4 P-frames), one colour each.
// The blue steps are uneven, so that a P-frame decoded on the wrong
// reference shows no colour of the set.
std::vector<Bgr> TenColours() {
  // Green falls by 15 per picture and red stays at 128, so picture i is {kBlue[i], 200 - 15i,
  // 128}.
  static constexpr uint8_t kBlue[10] = {0, 200, 40, 160, 80, 220, 20, 140, 60, 180};
  std::vector<Bgr> colours;
  for (int i = 0; i < 10; ++i)
    colours.push_back({kBlue[i], static_cast<uint8_t>(200 - 15 * i), static_cast<uint8_t>(128)});
  return colours;
}

struct SkipCase {
  int32_t skip;
  // Pictures are listed by their index in the stream, in the order they must be announced.
  std::vector<int> shown;  // which pictures reach the view
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << "skip " << c.skip; }

class H264Skipping : public VideoChannel, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(H264Skipping, DropsTheRightPFramesAndCountsNoParameterSets) {
  if (!test_streams::HasEncoder("libx264")) GTEST_SKIP() << "libx264 not available";
  const auto colours = TenColours();
  test_streams::EncodeOptions options{"libx264", 64, 48, 0, 5};
  const auto nals = test_streams::SplitNalUnits(test_streams::EncodeSolid(options, colours));
  int slices = 0, parameterSets = 0;
  // Slices are types 1 and 5; every other NAL unit counts as a parameter set.
  for (const auto& n : nals) (test_streams::NalType(n) == 1 || test_streams::NalType(n) == 5) ? ++slices : ++parameterSets;
  ASSERT_EQ(slices, 10);
  ASSERT_GE(parameterSets, 4);  // sequence and picture parameter sets before each key frame

  recorder.KeepAll();
  StartChannel(15000000, GetParam().skip);
  Push("video/h264", nals);
  // Waits for every NAL unit, not for every picture, because skipped and parameter-set units count
  // too.
  ASSERT_TRUE(video.WaitProcessed(static_cast<int>(nals.size())));
  const auto& shown = GetParam().shown;
  EXPECT_EQ(recorder.Count(), static_cast<int>(shown.size()));
  // Which pictures: each one decoded on an unbroken chain from its key
  // frame shows its own colour (the others decode on a missing reference).
  const auto images = recorder.Images();
  ASSERT_EQ(images.size(), shown.size());
  for (size_t k = 0; k < shown.size(); ++k) {
    const int i = shown[k];
    bool intact = true;
    // A picture counts as intact when every earlier picture of its group of five was shown. With
    // skip 3, picture 7 needs 5 and 6 and is checked, while picture 4 needs the dropped 3 and is
    // not.
    for (int j = i - i % 5; j < i; ++j) intact = intact && std::find(shown.begin(), shown.end(), j) != shown.end();
    if (intact) {
      EXPECT_TRUE(Near(Centre(*images[k]), colours[i], 10)) << "shown picture " << k << " is not picture " << i;
    }
  }
  const auto s = statistics.Read();
  // Skipped slices and parameter sets are not counted as video frames.
  EXPECT_EQ(s.videoFrames.Total(), static_cast<int32_t>(shown.size())) << "only shown slices are counted";
  EXPECT_EQ(s.pendingArrivals, 0);
  EXPECT_EQ(s.badFrames, 0);
  EXPECT_EQ(video.Width(), 64);
  EXPECT_EQ(video.Height(), 48);
}

// Skip 0 shows everything, skip 1 only the key frames 0 and 5, and skip 3 drops pictures 3 and 8,
// the third P-frame of each group.
INSTANTIATE_TEST_SUITE_P(Periods, H264Skipping,
                         ::testing::Values(SkipCase{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, SkipCase{1, {0, 5}},
                                           SkipCase{3, {0, 1, 2, 4, 5, 6, 7, 9}}),
                         [](const auto& info) { return "Skip" + std::to_string(info.param.skip); });

TEST_F(VideoChannel, H264PicturesShowTheirOwnColoursInOrder) {
  if (!test_streams::HasEncoder("libx264")) GTEST_SKIP() << "libx264 not available";
  recorder.KeepAll();
  const auto colours = TenColours();
  test_streams::EncodeOptions options{"libx264", 64, 48, 0, 5};
  const auto nals = test_streams::SplitNalUnits(test_streams::EncodeSolid(options, colours));
  // Skip 1 leaves only the two key frames, which must show in stream order.
  StartChannel(15000000, 1);
  Push("video/h264", nals);
  ASSERT_TRUE(video.WaitProcessed(static_cast<int>(nals.size())));
  const auto images = recorder.Images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(Near(Centre(*images[0]), colours[0], 10));
  EXPECT_TRUE(Near(Centre(*images[1]), colours[5], 10));
}

// After a break in the stream the decoder keeps nothing of the old one: a
// P-frame that follows the break has no picture to refer to and cannot show
// its colour, where the same kind of frame before it does; the next key
// frame shows as usual.
TEST_F(VideoChannel, ABreakInTheStreamResetsTheDecoder) {
  if (!test_streams::HasEncoder("libx264")) GTEST_SKIP() << "libx264 not available";
  recorder.KeepAll();
  const auto colours = TenColours();
  test_streams::EncodeOptions options{"libx264", 64, 48, 0, 5};
  const auto nals = test_streams::SplitNalUnits(test_streams::EncodeSolid(options, colours));
  // NAL indices of the slices, so ranges can be cut exactly after a given picture.
  std::vector<size_t> slices;  // where each picture's slice is among the NAL units
  for (size_t i = 0; i < nals.size(); ++i)
    if (const int type = test_streams::NalType(nals[i]); type == 1 || type == 5) slices.push_back(i);
  ASSERT_EQ(slices.size(), colours.size());
  // The wait passes to, which equals the total pushed so far because ranges are contiguous from 0.
  const auto pushRange = [&](size_t from, size_t to) {
    Push("video/h264", std::vector<Bytes>(nals.begin() + static_cast<std::ptrdiff_t>(from),
                                          nals.begin() + static_cast<std::ptrdiff_t>(to)));
    ASSERT_TRUE(video.WaitProcessed(static_cast<int>(to)));
  };
  StartChannel(15000000, 0);

  pushRange(0, slices[3] + 1);  // key frame and three P-frames
  auto images = recorder.Images();
  ASSERT_EQ(images.size(), 4u);
  EXPECT_TRUE(Near(Centre(*images.back()), colours[3], 10));

  // Marks the break before the fourth P-frame arrives.
  sink.MarkDiscontinuity();
  pushRange(slices[3] + 1, slices[4] + 1);  // the fourth P-frame, after the break
  images = recorder.Images();
  // The P-frame after the break may give no picture at all; if it does give one, it must not show
  // its own colour.
  if (images.size() > 4) {
    EXPECT_FALSE(Near(Centre(*images.back()), colours[4], 10)) << "decoded against the old stream";
  }

  pushRange(slices[4] + 1, nals.size());  // the next group, from its key frame
  images = recorder.Images();
  ASSERT_GE(images.size(), 5u);
  // Skip 0 shows every picture of the second group, so the last five announced are pictures 5 to
  // 9.
  EXPECT_TRUE(Near(Centre(*images[images.size() - 5]), colours[5], 10));
  EXPECT_TRUE(Near(Centre(*images.back()), colours[9], 10));
}

struct RawSkipCase {
  std::string mediaType;
  int32_t skip;
  std::vector<int> shown;
};
void PrintTo(const RawSkipCase& c, std::ostream* os) { *os << c.mediaType << " skip " << c.skip; }

class IndependentFrameSkipping : public VideoChannel, public ::testing::WithParamInterface<RawSkipCase> {};

TEST_P(IndependentFrameSkipping, RawFramesAreNeverKeyFramesJpegAlwaysAre) {
  const auto& c = GetParam();
  recorder.KeepAll();
  std::vector<Bytes> frames;
  const bool jpeg = c.mediaType == "image/jpeg";
  if (jpeg && !test_streams::HasEncoder("mjpeg")) GTEST_SKIP();
  // Grey level 20 * (i + 1) marks frame i.
  std::vector<Bgr> greys;
  for (int i = 0; i < 9; ++i) {
    const auto g = static_cast<uint8_t>(20 * (i + 1));
    greys.push_back({g, g, g});
    // 8 by 4 I420 with U and V at 128, so every channel of the output is the converted grey.
    if (!jpeg) frames.push_back(test_streams::RawFrame("i420", 8, 4, test_streams::SolidI420(8, 4, g, 128, 128)));
  }
  // JPEG frames are 16 by 16, encoded from the same grey levels.
  if (jpeg) frames = test_streams::EncodeSolid({"mjpeg", 16, 16}, greys);

  StartChannel(15000000, c.skip);
  Push(c.mediaType, frames);
  ASSERT_TRUE(video.WaitProcessed(9));
  const auto images = recorder.Images();
  ASSERT_EQ(images.size(), c.shown.size());
  for (size_t k = 0; k < images.size(); ++k) {
    // Raw grey Y maps to 1.164 * (Y - 16); JPEG keeps the level.
    const int y = 20 * (c.shown[k] + 1);
    // For example, frame 0 has Y 20, which gives 1.164 * 4 + 0.5, truncated to 5; frame 8 has Y
    // 180, which gives 191. JPEG's full range keeps 20 and 180 as they are.
    const int expected = jpeg ? y : std::clamp(static_cast<int>(1.164 * (y - 16) + 0.5), 0, 255);
    EXPECT_NEAR(Centre(*images[k]).g, expected, 6) << "picture " << k;
  }
  EXPECT_EQ(statistics.Read().videoFrames.Total(), static_cast<int32_t>(c.shown.size()));
}

// Raw frames never count as key frames, so skip 1 shows none and skip 3 drops frames 2, 5 and 8.
// Every JPEG is a key frame, so skip 1 drops nothing.
INSTANTIATE_TEST_SUITE_P(
    Periods, IndependentFrameSkipping,
    ::testing::Values(RawSkipCase{"image/x-raw", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                      RawSkipCase{"image/x-raw", 1, {}}, RawSkipCase{"image/x-raw", 3, {0, 1, 3, 4, 6, 7}},
                      RawSkipCase{"image/jpeg", 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto& info) {
      return std::string(info.param.mediaType == "image/jpeg" ? "Jpeg" : "Raw") + "Skip" +
             std::to_string(info.param.skip);
    });

TEST_F(VideoChannel, CorruptFrameCountsOneBadFrameAndTheNextStillShows) {
  if (!test_streams::HasEncoder("mjpeg")) GTEST_SKIP();
  recorder.KeepAll();
  auto frames = test_streams::EncodeSolid({"mjpeg", 32, 16}, {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}});
  ASSERT_EQ(frames.size(), 3u);
  // The middle frame is cut to a third and scrambled after its first two bytes.
  frames[1].resize(frames[1].size() / 3);
  for (size_t i = 2; i < frames[1].size(); ++i) frames[1][i] = static_cast<uint8_t>(i * 37);
  StartChannel(15000000, 0);
  Push("image/jpeg", frames);
  ASSERT_TRUE(video.WaitProcessed(3));
  const auto images = recorder.Images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(Near(Centre(*images[1]), {255, 0, 0}, 10));
  const auto s = statistics.Read();
  EXPECT_EQ(s.badFrames, 1);
  // The bad frame is counted as a video frame too, so the total is 3 with two pictures.
  EXPECT_EQ(s.videoFrames.Total(), 3);
  EXPECT_EQ(s.pendingArrivals, 0) << "each picture and the bad frame took one arrival";
}

TEST_F(VideoChannel, JpegFromHttpAndFromRtspDecodeAlike) {
  if (!test_streams::HasEncoder("mjpeg")) GTEST_SKIP();
  recorder.KeepAll();
  const std::vector<Bgr> colours = {{0, 0, 255}, {0, 255, 0}};
  const auto frames = test_streams::EncodeSolid({"mjpeg", 32, 16}, colours);
  StartChannel(15000000, 0);
  Push("image/jpeg", frames);
  // video/jpeg, the RTSP name, must reach the same decoder as image/jpeg; picture i shows colour i
  // % 2.
  Push("video/jpeg", frames);
  ASSERT_TRUE(video.WaitProcessed(4));
  const auto images = recorder.Images();
  ASSERT_EQ(images.size(), 4u);
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i]->width, 32);
    EXPECT_TRUE(Near(Centre(*images[i]), colours[i % 2], 10)) << "picture " << i;
  }
  EXPECT_EQ(statistics.Read().badFrames, 0);
}

TEST_F(VideoChannel, EmptyPartIsABadFrameAndShowsNothing) {
  // A camera part of Content-Length 0 becomes a frame of 0 bytes: the decoder
  // refuses it, and the worker must neither loop nor announce a picture.
  if (!test_streams::HasEncoder("mjpeg")) GTEST_SKIP();
  auto frames = test_streams::EncodeSolid({"mjpeg", 32, 16}, {{0, 0, 255}, {0, 255, 0}});
  ASSERT_EQ(frames.size(), 2u);
  StartChannel(15000000, 0);
  // Points at a real byte so the frame has a valid address with a length of 0.
  const uint8_t none = 0;
  Push("image/jpeg", {frames[0]});
  sink.PushFrame(CFrameInfo{"image/jpeg", 0, &none, 0});
  Push("image/jpeg", {frames[1]});
  ASSERT_TRUE(video.WaitProcessed(3));
  EXPECT_EQ(recorder.Count(), 2);
  const auto s = statistics.Read();
  EXPECT_EQ(s.badFrames, 1);
  EXPECT_EQ(s.pendingArrivals, 0);
  EXPECT_EQ(video.Width(), 32);
}

TEST_F(VideoChannel, FramesWithoutAPictureYetAreHeld) {
  if (!test_streams::HasEncoder("mpeg4")) GTEST_SKIP();
  // With B-frames the decoder releases each picture one frame late.
  test_streams::EncodeOptions options{"mpeg4", 32, 32, 0, 12};
  options.bFrames = true;
  std::vector<Bgr> colours(8, Bgr{90, 90, 90});
  const auto frames = test_streams::EncodeSolid(options, colours);
  ASSERT_EQ(frames.size(), colours.size());
  StartChannel(15000000, 0);
  Push("video/mp4v-es", {frames[0]});
  ASSERT_TRUE(video.WaitProcessed(1));
  // The first frame is counted as an arrival, but the decoder has not released its picture yet.
  EXPECT_EQ(statistics.Read().pendingArrivals, 1) << "counted, no picture yet";
  EXPECT_EQ(recorder.Count(), 0);
  Push("video/mp4v-es", std::vector<Bytes>(frames.begin() + 1, frames.end()));
  ASSERT_TRUE(video.WaitProcessed(static_cast<int>(frames.size())));
  const auto s = statistics.Read();
  EXPECT_EQ(s.videoFrames.Total(), 8);
  // Each announced picture uses up one arrival; the rest stay pending.
  EXPECT_EQ(s.pendingArrivals, 8 - recorder.Count()) << "every picture took one arrival";
  EXPECT_GE(recorder.Count(), 6);
  EXPECT_EQ(s.badFrames, 0);
}

TEST_F(VideoChannel, PictureLargerThanTheImageBufferIsABadFrame) {
  // 8 * 3 = 24 bytes per row, already aligned, times 8 rows gives 192, less 1 here. The 4 by 4
  // frame needs only 48 bytes.
  const int32_t small = Bgr24Pitch(8) * 8 - 1;  // one byte short of an 8 x 8 picture
  StartChannel(static_cast<uint32_t>(small), 0);
  Push("image/x-raw", {test_streams::RawFrame("i420", 8, 8, test_streams::SolidI420(8, 8, 128, 128, 128)),
                       test_streams::RawFrame("i420", 4, 4, test_streams::SolidI420(4, 4, 128, 128, 128))});
  ASSERT_TRUE(video.WaitProcessed(2));
  EXPECT_EQ(statistics.Read().badFrames, 1);
  EXPECT_EQ(recorder.Count(), 1);
  // The size reported is that of the frame that fitted.
  EXPECT_EQ(video.Width(), 4);
}

TEST_F(VideoChannel, UnknownCodecDecodesNothingAndCountsNoBadFrame) {
  StartChannel(15000000, 0);
  // No decoder exists for vp8, so nothing is decoded, nothing is counted as bad, and both frames
  // stay pending arrivals.
  Push("video/vp8", {Bytes(100, 1), Bytes(100, 2)});
  ASSERT_TRUE(video.WaitProcessed(2));
  EXPECT_EQ(recorder.Count(), 0);
  const auto s = statistics.Read();
  EXPECT_EQ(s.badFrames, 0);
  EXPECT_EQ(s.pendingArrivals, 2);
}

TEST_F(VideoChannel, StopClearsSizesButHeldPicturesStayReadable) {
  StartChannel(15000000, 0);
  // Y 235 maps to 1.164 * 219 + 0.5, clamped to 255, which is white. Pitch 20 is 18 bytes padded.
  Push("image/x-raw", {test_streams::RawFrame("i420", 6, 4, test_streams::SolidI420(6, 4, 235, 128, 128))});
  ASSERT_TRUE(video.WaitProcessed(1));
  CDecodedImagePtr held = video.CurrentImage();
  ASSERT_TRUE(held);
  EXPECT_EQ(video.Width(), 6);
  video.Stop();
  EXPECT_EQ(video.Width(), 0);
  EXPECT_EQ(video.Height(), 0);
  EXPECT_FALSE(video.CurrentImage());
  EXPECT_EQ(video.Codec(), "");
  // The handle owns its buffer: still the white picture after the channel freed its pool.
  EXPECT_EQ(held->width, 6);
  EXPECT_EQ(held->pitch, 20);
  EXPECT_TRUE(Near(Centre(*held), {255, 255, 255}, 2));
}

TEST_F(VideoChannel, HeldPicturesAreNeverOverwritten) {
  recorder.KeepAll();  // a view that never lets go of anything
  std::vector<Bytes> frames;
  for (int i = 0; i < 20; ++i)
    frames.push_back(test_streams::RawFrame("i420", 4, 4, test_streams::SolidI420(4, 4, static_cast<uint8_t>(20 + 10 * i), 128, 128)));
  StartChannel(15000000, 0);
  Push("image/x-raw", frames);
  ASSERT_TRUE(video.WaitProcessed(20));
  const auto images = recorder.Images();
  ASSERT_GE(images.size(), 3u);
  for (size_t k = 0; k < images.size(); ++k) {
    const int y = 20 + 10 * static_cast<int>(k);
    // Picture k must still show frame k's grey, which it would not if the channel had reused a
    // held buffer for a later frame.
    EXPECT_NEAR(Centre(*images[k]).g, static_cast<int>(1.164 * (y - 16) + 0.5), 3) << "picture " << k;
  }
  // The worker went on decoding although every buffer was taken.
  EXPECT_EQ(statistics.Read().pendingArrivals, 0);
}

TEST_F(VideoChannel, PainterAlwaysSeesAWholePicture) {
  // Each frame's size and grey level belong together; a painter that got a
  // size of one picture and pixels of another would see the wrong grey.
  auto greyFor = [](int width) { return static_cast<uint8_t>(16 + width * 4); };
  std::atomic<bool> done{false};
  std::atomic<int> seen{0}, torn{0};
  std::thread painter([&] {
    while (!done.load()) {
      CDecodedImagePtr image = video.CurrentImage();
      if (!image) continue;
      // Any byte more than 3 away from the grey its width implies marks the picture as torn;
      // setting y to the height ends the row loop too.
      const int expected = std::clamp(static_cast<int>(1.164 * (greyFor(image->width) - 16) + 0.5), 0, 255);
      for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width * 3; ++x)
          if (std::abs(image->pixels[y * image->pitch + x] - expected) > 3) {
            ++torn;
            y = image->height;
            break;
          }
      ++seen;
    }
  });
  // Stops and joins the painter even when an ASSERT returns early; a joinable std::thread
  // destroyed without join calls std::terminate.
  struct Join {
    std::atomic<bool>& done;
    std::thread& t;
    ~Join() {
      done = true;
      t.join();
    }
  } join{done, painter};

  StartChannel(15000000, 0);
  std::vector<Bytes> frames;
  for (int i = 0; i < 200; ++i) {
    // Widths run 8, 10, ..., 46 and repeat every 20 frames, each with its own grey.
    const int w = 8 + 2 * (i % 20);
    frames.push_back(test_streams::RawFrame("i420", w, 32, test_streams::SolidI420(w, 32, greyFor(w), 128, 128)));
  }
  for (int round = 1; round <= 3; ++round) {
    Push("image/x-raw", frames);  // the ring holds 400, so one round at a time
    // Cumulative: 200 frames in each round.
    ASSERT_TRUE(video.WaitProcessed(200 * round));
  }
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(recorder.Count(), 600);
}

TEST(VideoChannelFactory, ConfigureNeedsQueueAndCallback) {
  CImageRecorder recorder;
  CFrameQueue queue(4);
  CStreamStatistics statistics;
  CSessionSettings settings;
  std::unique_ptr<CProcessingThread> channel;
  // The factory builds a CVideo when it has both a queue and a callback.
  EXPECT_TRUE(CreateVideoChannel(&queue, &statistics, settings, &recorder, channel));
  EXPECT_NE(dynamic_cast<CVideo*>(channel.get()), nullptr);
  channel.reset();
  // A null callback fails, yet the channel is still handed out; a null queue fails as well.
  EXPECT_FALSE(CreateVideoChannel(&queue, &statistics, settings, nullptr, channel));
  EXPECT_NE(channel, nullptr) << "handed out even when its configuration fails";
  EXPECT_FALSE(CreateVideoChannel(nullptr, &statistics, settings, &recorder, channel));
}

// The receiver's drawn size is asked for every frame: pictures after it
// changes come reduced and carry the camera's size beside their pixels; the
// channel keeps reporting the camera's size, and FullImage makes the newest
// picture again at full size, exactly as a full-size decode shows it.
struct DrawnCase {
  const char* name;
  const char* mediaType;
  const char* codec;
  const char* encoder;  // null: raw I420 frames
};
void PrintTo(const DrawnCase& c, std::ostream* os) { *os << c.name; }

class DrawnSizeChannel : public VideoChannel, public ::testing::WithParamInterface<DrawnCase> {};

TEST_P(DrawnSizeChannel, PicturesFollowTheDrawnSizeAndTheFullPictureStaysAvailable) {
  const DrawnCase& c = GetParam();
  if (c.encoder != nullptr && !test_streams::HasEncoder(c.encoder)) GTEST_SKIP() << c.encoder << " not available";
  constexpr int kW = 160, kH = 120, kPictures = 4;
  std::vector<Bytes> packets;
  if (c.encoder != nullptr) {
    // Four 160 by 120 pictures painted with PaintPattern, all in one key-frame group of 12.
    test_streams::EncodeOptions o{c.encoder, kW, kH, kPictures, 12};
    packets = test_streams::Encode(o, test_streams::PaintPattern);
  } else {
    std::vector<uint8_t> bgr(kW * kH * 3);
    for (int i = 0; i < kPictures; ++i) {
      test_streams::PaintPattern(i, bgr.data(), kW, kH);
      // Y plane of kW * kH bytes, followed by U and V planes of a quarter of that size each.
      Bytes planes(kW * kH * 3 / 2);
      uint8_t* u = planes.data() + kW * kH;
      uint8_t* v = u + kW * kH / 4;
      libyuv::RGB24ToI420(bgr.data(), kW * 3, planes.data(), kW, u, kW / 2, v, kW / 2, kW, kH);
      packets.push_back(test_streams::RawFrame("I420", kW, kH, planes));
    }
  }
  ASSERT_EQ(packets.size(), size_t{kPictures});
  const bool nals = std::string(c.codec) == "h264";
  // H.264 packets are split into NAL units range by range, so the two halves can be pushed
  // separately.
  auto framesOf = [&](size_t from, size_t to) {
    std::vector<Bytes> part(packets.begin() + from, packets.begin() + to);
    return nals ? test_streams::SplitNalUnits(part) : part;
  };
  // The first two pictures are pushed at full size, the last two after the drawn size changes.
  const std::vector<Bytes> first = framesOf(0, 2), second = framesOf(2, kPictures);

  // What a full-size decode of the same frames shows last.
  CUmcVideoDecoder reference;
  ASSERT_TRUE(reference.Init(c.codec));
  std::vector<uint8_t> expected(Bgr24Pitch(kW) * kH);
  // Each decode overwrites expected, so it ends up holding the last picture at full size; the
  // return values are not checked.
  for (const auto& f : framesOf(0, kPictures)) {
    int32_t capacity = static_cast<int32_t>(expected.size()), w = 0, h = 0;
    reference.Decode(f.data(), static_cast<int32_t>(f.size()), expected.data(), capacity, w, h);
  }

  recorder.KeepAll();
  StartChannel(15000000, 0);
  Push(c.mediaType, first);
  ASSERT_TRUE(video.WaitProcessed(static_cast<int>(first.size())));
  const CDecodedImagePtr fullSize = video.CurrentImage();
  ASSERT_TRUE(fullSize);
  EXPECT_EQ(video.FullImage(), fullSize) << "a full-size picture is its own full picture";
  // Half size; only frames pushed after this call are reduced.
  recorder.SetDrawnSize({80, 60});
  Push(c.mediaType, second);
  ASSERT_TRUE(video.WaitProcessed(static_cast<int>(first.size() + second.size())));

  const auto images = recorder.Images();
  ASSERT_EQ(images.size(), size_t{kPictures});
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const bool reduced = i >= 2;
    // Reduced pictures are 80 by 60 with their own pitch, yet still report the camera's 160 by
    // 120.
    EXPECT_EQ(images[i]->width, reduced ? 80 : kW);
    EXPECT_EQ(images[i]->height, reduced ? 60 : kH);
    EXPECT_EQ(images[i]->pitch, Bgr24Pitch(images[i]->width));
    EXPECT_EQ(images[i]->PictureWidth(), kW);
    EXPECT_EQ(images[i]->PictureHeight(), kH);
  }
  EXPECT_EQ(video.Width(), kW);
  EXPECT_EQ(video.Height(), kH);

  // Remade from the newest frame at full size; it must match the reference decode byte for byte.
  const CDecodedImagePtr full = video.FullImage();
  ASSERT_TRUE(full);
  ASSERT_EQ(full->width, kW);
  ASSERT_EQ(full->height, kH);
  EXPECT_FALSE(full->Reduced());
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 3; ++x)
      worst = std::max(worst, std::abs(full->pixels[y * full->pitch + x] - expected[y * Bgr24Pitch(kW) + x]));
  EXPECT_EQ(worst, 0) << "the full picture is the newest picture as a full-size decode shows it";
  // The announced handle must still be the reduced picture after FullImage made a full-size copy.
  EXPECT_TRUE(images.back()->Reduced()) << "making it leaves the announced picture as it was";

  video.Stop();
  // After Stop there is no full picture left to make.
  EXPECT_EQ(video.FullImage(), nullptr);
}

// Each case is named by its name field: JPEG, H264 or raw.
INSTANTIATE_TEST_SUITE_P(Codecs, DrawnSizeChannel,
                         ::testing::Values(DrawnCase{"JPEG", "image/jpeg", "jpeg", "mjpeg"},
                                           DrawnCase{"H264", "video/h264", "h264", "libx264"},
                                           DrawnCase{"raw", "image/x-raw", "x-raw", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
