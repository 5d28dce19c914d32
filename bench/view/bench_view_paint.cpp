// Cost of one paint of the view (compose, scale, overlay, present) for a
// 1920x1080 picture in a 1280x720 window, fitted and zoomed, beside the bare
// libswscale bilinear scale between the same sizes, measured in the same run.
// Needs an X display; without DISPLAY it starts a private Xvfb.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "control/view/image_render.h"
#include "control/view/video_view.h"
#include "tests/view/test_picture.h"
#include "tests/view/xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double MedianMs(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

class Overlay : public IOverlaySource {
 public:
  COverlayInput ReadOverlay() const override {
    COverlayInput in;
    in.showStatistics = "1";
    in.protocolLabel = "TCP";
    in.hasVideoChannel = in.hasAudioChannel = true;
    in.videoCodec = "h264";
    in.audioCodec = "pcmu";
    in.width = 1920;
    in.height = 1080;
    return in;
  }
};

// The bare scale of a region to a region, the peer of one paint.
double BareScaleMs(const CDecodedImage& image, const CRenderGeometry& g, int targetW, int targetH, int runs) {
  std::vector<uint8_t> out(static_cast<size_t>(Bgr24Pitch(targetW)) * targetH);
  SwsContext* ctx = sws_getContext(g.srcW, g.srcH, AV_PIX_FMT_BGR24, g.dstW, g.dstH, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {image.pixels + static_cast<size_t>(g.srcY) * image.pitch + g.srcX * 3};
  const int srcStride[4] = {image.pitch};
  uint8_t* dst[4] = {out.data()};
  const int dstStride[4] = {Bgr24Pitch(targetW)};
  const double ms = MedianMs(runs, [&] { sws_scale(ctx, src, srcStride, 0, g.srcH, dst, dstStride); });
  sws_freeContext(ctx);
  return ms;
}

// The scaling step of our paint alone (our flags, into 32-bit pixels).
double OurScaleMs(const CDecodedImage& image, const CRenderGeometry& g, int targetW, int targetH, int runs) {
  std::vector<uint8_t> out(static_cast<size_t>(targetW) * 4 * targetH);
  CImageResize resize;
  const CImageResize::Region src{image.pixels + static_cast<size_t>(image.height - 1 - g.srcY) * image.pitch +
                                     static_cast<size_t>(g.srcX) * 3,
                                 -image.pitch, g.srcW, g.srcH};
  const CImageResize::Target dst{out.data(), targetW * 4, g.dstW, g.dstH, 4};
  return MedianMs(runs, [&] { resize.ResizeLinear(src, dst); });
}

}  // namespace

int main() {
  viewtest::CXvfbDisplay xvfb;
  if (!getenv("DISPLAY") && !xvfb.Start()) {
    std::fprintf(stderr, "no X display and Xvfb did not start\n");
    return 1;
  }
  Overlay overlay;
  CVideoView view(&overlay, nullptr);
  if (!view.CreateWindow(0, 1280, 720, "paint benchmark")) {
    std::fprintf(stderr, "cannot create a window\n");
    return 1;
  }
  const CDecodedImagePtr image = viewtest::QuadrantImage(1920, 1080);
  view.SetSessionActive(true);
  view.OnNewImage(image);
  const int runs = 60;

  std::printf("paint of a 1920x1080 picture into a 1280x720 window, median of %d\n", runs);
  std::printf("%-22s %10s %10s %8s %14s  %s\n", "case", "paint ms", "sws ms", "ratio", "our scale ms",
              "scaled region");
  struct Case {
    const char* name;
    bool fit;
    double zoom;
  } cases[] = {{"fitted", true, 1.0}, {"zoomed (step 1, 1.41)", false, 1.41}, {"zoomed (step 0, 1.0)", false, 1.0}};
  for (const auto& c : cases) {
    view.SetFit(c.fit);
    view.SetZoomFactor(c.zoom);
    view.Paint();  // settles the scroll bars and the client size
    view.PumpEvents(0);
    view.Paint();
    const double paint = MedianMs(runs, [&] { view.Paint(); });
    int cw = 1280, ch = 720;
    if (!c.fit) cw -= 16, ch -= 16;  // both bars shown while zoomed in
    const CRenderGeometry g =
        CImageRender::Geometry(1920, 1080, cw, ch, c.fit, view.ZoomFactor(), view.SlideX(), view.SlideY());
    const double bare = BareScaleMs(*image, g, cw, ch, runs);
    const double ours = OurScaleMs(*image, g, cw, ch, runs);
    std::printf("%-22s %10.3f %10.3f %8.2f %14.3f  %dx%d -> %dx%d\n", c.name, paint, bare, paint / bare, ours, g.srcW,
                g.srcH, g.dstW, g.dstH);
    view.PumpEvents(0);
  }
  view.DestroyWindow();
  return 0;
}
