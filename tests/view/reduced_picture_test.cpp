// Pictures decoded for a small drawn size, once drawn, look like the
// full-size picture drawn the way it always was (converted at full size,
// then scaled by the renderer), for every codec, tile size and zoom step.
#include <gtest/gtest.h>

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control/view/image_render.h"
#include "control/view/slider_zoom_impl.h"
#include "tests/video/test_streams.h"
#include "video/umc_video_decoder.h"

namespace {

using test_streams::Bytes;

constexpr int kWidth = 640, kHeight = 480;

// Four coloured quadrants (orientation and chroma show), hard black and
// white bars (edges), and a gradient (the colour matrix shows).
void PaintTestCard(int /*index*/, uint8_t* bgr, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bgr + (static_cast<size_t>(y) * width + x) * 3;
      const bool top = y < height / 2, left = x < width / 2;
      uint8_t b = 0, g = 0, r = 0;
      if (top && left) r = 200, g = 40, b = 40;
      else if (top) r = 40, g = 190, b = 60;
      else if (left) r = 50, g = 60, b = 210;
      else r = static_cast<uint8_t>(x * 255 / width), g = static_cast<uint8_t>(y * 255 / height), b = 128;
      if ((x / 48) % 5 == 0 && y > height / 8 && y < height / 4) r = g = b = (x / 48) % 2 ? 255 : 0;
      if ((y / 40) % 4 == 0 && x > width * 5 / 8 && x < width * 3 / 4) r = g = b = 235;
      p[0] = b, p[1] = g, p[2] = r;
    }
}

struct CodecCase {
  const char* name;
  const char* codec;    // as the channel names it
  const char* encoder;  // libavcodec encoder; null: a raw frame
  const char* raw;      // raw layout
  bool jpegScales;      // reduced by TurboJPEG's factors rather than to the exact size
};

const CodecCase kCodecs[] = {
    {"JPEG", "jpeg", "mjpeg", nullptr, true},
    {"H.264", "h264", "libx264", nullptr, false},
    {"H.265", "h265", "libx265", nullptr, false},
    {"MPEG-4", "mp4v-es", "mpeg4", nullptr, false},
    {"raw I420", "x-raw", nullptr, "I420", false},
    {"raw NV12", "x-raw", nullptr, "NV12", false},
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

std::vector<Bytes> Frames(const CodecCase& c) {
  if (c.encoder != nullptr) {
    test_streams::EncodeOptions o{c.encoder, kWidth, kHeight, 2, 12};
    return test_streams::Encode(o, PaintTestCard);
  }
  std::vector<uint8_t> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
  PaintTestCard(0, bgr.data(), kWidth, kHeight);
  const int cw = kWidth / 2, ch = kHeight / 2;
  Bytes i420(static_cast<size_t>(kWidth) * kHeight + 2 * cw * ch);
  uint8_t* y = i420.data();
  uint8_t* u = y + kWidth * kHeight;
  uint8_t* v = u + cw * ch;
  libyuv::RGB24ToI420(bgr.data(), kWidth * 3, y, kWidth, u, cw, v, cw, kWidth, kHeight);
  if (std::string(c.raw) == "I420") return {test_streams::RawFrame("I420", kWidth, kHeight, i420)};
  Bytes nv12(i420.size());
  libyuv::I420ToNV12(y, kWidth, u, cw, v, cw, nv12.data(), kWidth, nv12.data() + kWidth * kHeight, kWidth, kWidth,
                     kHeight);
  return {test_streams::RawFrame("NV12", kWidth, kHeight, nv12)};
}

struct CPicture : CDecodedImage {
  std::vector<uint8_t> bytes;
};

// The last picture of the frames, decoded for the drawn size.
std::shared_ptr<CPicture> Decode(const CodecCase& c, const std::vector<Bytes>& frames, CDrawnSize drawn) {
  CUmcVideoDecoder decoder;
  if (!decoder.Init(c.codec)) return nullptr;
  decoder.SetDrawnSize(drawn);
  auto picture = std::make_shared<CPicture>();
  std::vector<uint8_t> buffer(static_cast<size_t>(Bgr24Pitch(kWidth)) * kHeight);
  auto take = [&](int32_t capacity, int32_t w, int32_t h) {
    if (capacity == 0) return;
    picture->bytes = buffer;
    picture->pictureWidth = w;
    picture->pictureHeight = h;
    picture->width = decoder.PixelWidth();
    picture->height = decoder.PixelHeight();
  };
  for (const Bytes& f : frames) {
    int32_t capacity = static_cast<int32_t>(buffer.size()), w = 0, h = 0;
    decoder.Decode(f.data(), static_cast<int32_t>(f.size()), buffer.data(), capacity, w, h);
    take(capacity, w, h);
    for (;;) {
      capacity = static_cast<int32_t>(buffer.size());
      decoder.GetNextImage(buffer.data(), capacity, w, h);
      if (capacity == 0) break;
      take(capacity, w, h);
    }
  }
  if (picture->bytes.empty()) return nullptr;
  picture->pixels = picture->bytes.data();
  picture->pitch = Bgr24Pitch(picture->width);
  return picture;
}

std::vector<uint8_t> Draw(const CDecodedImagePtr& image, int width, int height, bool fit, double zoom,
                          double slideX, double slideY) {
  CImageRender render;
  render.SetFit(fit);
  render.SetView(zoom, slideX, slideY);
  render.SetImage(image);
  if (!render.Render(width, height)) return {};
  return render.Buffer();
}

// Mean absolute difference of each channel where the picture lands (the
// margins are black either way, and would only dilute the figure).
std::vector<double> MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                                   const CRenderGeometry& g) {
  std::vector<double> sum(3, 0.0);
  const int pitch = Bgr24Pitch(width);
  // The buffer is bottom-up, as the geometry's vertical offsets are.
  for (int y = g.dstY; y < g.dstY + g.dstH; ++y)
    for (int x = g.dstX; x < g.dstX + g.dstW; ++x)
      for (int k = 0; k < 3; ++k) {
        const size_t i = static_cast<size_t>(y) * pitch + x * 3 + k;
        sum[k] += std::abs(int(a[i]) - int(b[i]));
      }
  for (double& s : sum) s /= double(g.dstW) * g.dstH;
  return sum;
}

struct ViewCase {
  const char* name;
  int width, height;  // the window
  bool fit;
  int zoomStep;
  double slideX, slideY;
};

const ViewCase kViews[] = {
    {"fit, full size", 640, 480, true, 0, 0.5, 0.5},
    {"fit, 1/2", 320, 240, true, 0, 0.5, 0.5},
    {"fit, 1/4", 160, 120, true, 0, 0.5, 0.5},
    {"fit, 1/8", 80, 60, true, 0, 0.5, 0.5},
    {"fit, 317x239", 317, 239, true, 0, 0.5, 0.5},
    {"fit, letterboxed 400x400", 400, 400, true, 0, 0.5, 0.5},
    {"zoom step -1, panned", 320, 240, false, -1, 0.2, 0.8},
    {"zoom step -2", 320, 240, false, -2, 0.5, 0.5},
    {"zoom step -4", 320, 240, false, -4, 0.5, 0.5},
    {"zoom step -6", 320, 240, false, -6, 0.5, 0.5},
    {"zoom step 2, panned", 320, 240, false, 2, 0.3, 0.7},
};

// Scaling before or after the colour conversion moves a level or two on
// average on this card, up to about 4.5 in the smallest picture (81 x 61),
// where the edges the two paths blend a little differently are a larger
// share of the pixels; a wrong colour matrix moves 12, swapped chroma, a
// flipped or misplaced picture tens.
constexpr double kMaxMeanDifference = 5.0;

class ReducedPicture : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ReducedPicture, DrawsLikeTheFullSizePictureAtEveryTileSizeAndZoomStep) {
  const CodecCase& c = GetParam();
  if (c.encoder != nullptr && !test_streams::HasEncoder(c.encoder)) GTEST_SKIP() << c.encoder << " not available";
  const std::vector<Bytes> frames = Frames(c);
  ASSERT_FALSE(frames.empty());
  const std::shared_ptr<CPicture> full = Decode(c, frames, {});
  ASSERT_TRUE(full);
  ASSERT_EQ(full->width, kWidth);
  ASSERT_EQ(full->height, kHeight);
  ASSERT_FALSE(full->Reduced());

  for (const ViewCase& v : kViews) {
    SCOPED_TRACE(v.name);
    const double zoom = CSliderZoomImpl::StepFactor(v.zoomStep);
    const CDrawnSize drawn = CImageRender::DrawnSize(kWidth, kHeight, v.width, v.height, v.fit, zoom);
    const std::shared_ptr<CPicture> reduced = Decode(c, frames, drawn);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->PictureWidth(), kWidth);
    EXPECT_EQ(reduced->PictureHeight(), kHeight);
    if (drawn.FullSize()) {
      EXPECT_FALSE(reduced->Reduced()) << "drawn at full size or larger: full pixels";
    } else if (c.jpegScales) {
      // The smallest of 1/1 .. 1/8 that still covers the drawn size.
      int denom = 8;
      while (denom > 1 && (kWidth / denom < drawn.width || kHeight / denom < drawn.height)) denom /= 2;
      EXPECT_EQ(reduced->width, kWidth / denom) << "drawn " << drawn.width << "x" << drawn.height;
      EXPECT_EQ(reduced->height, kHeight / denom);
    } else {
      EXPECT_EQ(reduced->width, drawn.width);
      EXPECT_EQ(reduced->height, drawn.height);
    }
    const std::vector<uint8_t> expected = Draw(full, v.width, v.height, v.fit, zoom, v.slideX, v.slideY);
    const std::vector<uint8_t> shown = Draw(reduced, v.width, v.height, v.fit, zoom, v.slideX, v.slideY);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(shown.size(), expected.size());
    const CRenderGeometry g =
        CImageRender::Geometry(kWidth, kHeight, v.width, v.height, v.fit, zoom, v.slideX, v.slideY);
    ASSERT_GT(g.dstW * g.dstH, 0);
    const std::vector<double> d = MeanDifference(shown, expected, v.width, g);
    EXPECT_LE(d[0], kMaxMeanDifference) << "blue";
    EXPECT_LE(d[1], kMaxMeanDifference) << "green";
    EXPECT_LE(d[2], kMaxMeanDifference) << "red";
    std::printf("%-9s %-26s pixels %3dx%-3d  difference b %.2f g %.2f r %.2f\n", c.name, v.name, reduced->width,
                reduced->height, d[0], d[1], d[2]);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReducedPicture, ::testing::ValuesIn(kCodecs), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
  return n;
});

}  // namespace
