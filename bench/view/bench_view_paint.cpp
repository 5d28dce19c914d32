// Cost of one paint of the view (compose, scale, overlay, present) of a new
// 1920x1080 picture in a 1280x720 window, fitted and zoomed, beside libyuv's
// RGB24->ARGB conversion plus bilinear ARGBScale of the same region to the
// same size (a plain memcpy of the target's bytes where nothing is scaled),
// measured in the same run. libswscale's bilinear scale, which painting used
// before, is shown for comparison. Needs an X display; without DISPLAY it
// starts a private Xvfb.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include "control/view/image_render.h"
#include "control/view/video_view.h"
#include "tests/view/test_picture.h"
#include "tests/view/xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Times {
  double wall = 0;  // median milliseconds
  double cpu = 0;   // median milliseconds of this thread's CPU time
};

template <typename F>
Times Median(int runs, F&& f) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double c0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    f();
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cpu.push_back(ThreadCpuMs() - c0);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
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

const uint8_t* RegionTop(const CDecodedImage& image, const CRenderGeometry& g) {
  // Offsets from the bottom, as the renderer reads them.
  return image.pixels + static_cast<size_t>(image.height - g.srcY - g.srcH) * image.pitch +
         static_cast<size_t>(g.srcX) * 3;
}

// The peer: libyuv's conversion and scale of the region, or a memcpy of the
// target's bytes when the region is copied unscaled.
Times PeerMs(const CDecodedImage& image, const CRenderGeometry& g, int runs) {
  std::vector<uint8_t> argb(static_cast<size_t>(g.srcW) * 4 * g.srcH);
  std::vector<uint8_t> out(static_cast<size_t>(g.dstW) * 4 * g.dstH);
  const uint8_t* top = RegionTop(image, g);
  if (g.srcW == g.dstW && g.srcH == g.dstH) {
    libyuv::RGB24ToARGB(top, image.pitch, argb.data(), g.srcW * 4, g.srcW, g.srcH);
    return Median(runs, [&] { std::memcpy(out.data(), argb.data(), out.size()); });
  }
  return Median(runs, [&] {
    libyuv::RGB24ToARGB(top, image.pitch, argb.data(), g.srcW * 4, g.srcW, g.srcH);
    libyuv::ARGBScale(argb.data(), g.srcW * 4, g.srcW, g.srcH, out.data(), g.dstW * 4, g.dstW, g.dstH,
                      libyuv::kFilterBilinear);
  });
}

// What painting used before: libswscale's bilinear scale into 32-bit pixels.
Times SwscaleMs(const CDecodedImage& image, const CRenderGeometry& g, int runs) {
  std::vector<uint8_t> out(static_cast<size_t>(g.dstW) * 4 * g.dstH);
  SwsContext* ctx = sws_getContext(g.srcW, g.srcH, AV_PIX_FMT_BGR24, g.dstW, g.dstH, AV_PIX_FMT_BGR0,
                                   SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {RegionTop(image, g)};
  const int srcStride[4] = {image.pitch};
  uint8_t* dst[4] = {out.data()};
  const int dstStride[4] = {g.dstW * 4};
  const Times t = Median(runs, [&] { sws_scale(ctx, src, srcStride, 0, g.srcH, dst, dstStride); });
  sws_freeContext(ctx);
  return t;
}

// The scaling step of our paint alone, into 32-bit pixels read bottom-up.
Times OurScaleMs(const CDecodedImage& image, const CRenderGeometry& g, int runs) {
  std::vector<uint8_t> out(static_cast<size_t>(g.dstW) * 4 * g.dstH);
  CImageResize resize;
  const CImageResize::Region src{image.pixels + static_cast<size_t>(image.height - 1 - g.srcY) * image.pitch +
                                     static_cast<size_t>(g.srcX) * 3,
                                 -image.pitch, g.srcW, g.srcH};
  const CImageResize::Target dst{out.data() + static_cast<size_t>(g.dstH - 1) * g.dstW * 4, -g.dstW * 4, g.dstW,
                                 g.dstH, 4};
  return Median(runs, [&] { resize.ResizeLinear(src, dst); });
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

  std::printf("paint of a new 1920x1080 picture into a 1280x720 window (with the statistics overlay), median of %d;\n"
              "wall and this thread's CPU milliseconds; peer: libyuv RGB24ToARGB + ARGBScale bilinear of the same\n"
              "region, or memcpy of the target's bytes where the region is copied unscaled; ratios: paint cpu / peer\n"
              "(the whole paint: scale, overlay text, upload and present) and our scale / peer (the same work)\n",
              runs);
  std::printf("%-22s %9s %9s %9s %9s %7s %7s %10s %10s  %s\n", "case", "paint", "paint cpu", "our scale", "peer",
              "paint/", "scale/", "peer kind", "swscale", "region");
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
    // Each paint shows a new picture, as under a running camera.
    const Times paint = Median(runs, [&] {
      view.OnNewImage(image);
      view.Paint();
    });
    int cw = 1280, ch = 720;
    if (!c.fit) cw -= 16, ch -= 16;  // both bars shown while zoomed in
    const CRenderGeometry g =
        CImageRender::Geometry(1920, 1080, cw, ch, c.fit, view.ZoomFactor(), view.SlideX(), view.SlideY());
    const Times peer = PeerMs(*image, g, runs);
    const Times ours = OurScaleMs(*image, g, runs);
    const Times sws = SwscaleMs(*image, g, runs);
    const bool copy = g.srcW == g.dstW && g.srcH == g.dstH;
    std::printf("%-22s %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %10s %10.3f  %dx%d -> %dx%d\n", c.name, paint.wall,
                paint.cpu, ours.cpu, peer.cpu, paint.cpu / peer.cpu, ours.cpu / peer.cpu, copy ? "memcpy" : "libyuv",
                sws.cpu, g.srcW, g.srcH, g.dstW, g.dstH);
    view.PumpEvents(0);
  }
  view.DestroyWindow();
  return 0;
}
