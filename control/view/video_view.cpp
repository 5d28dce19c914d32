#include "control/view/video_view.h"

#include "platform/ascii_text.h"

#include <chrono>
#include <mutex>

#include "control/view/image_render.h"
#include "control/view/picture_file.h"
#include "control/view/slider_zoom_impl.h"
#include "platform/window/offscreen_surface.h"
#include "platform/window/view_window.h"
#include "tavrel_version.h"

namespace {

// The overlay's rates change without new pictures (they fall to 0 when the
// stream stops): while it is shown, paint at least this often.
constexpr std::chrono::milliseconds kOverlayRefresh{500};

}  // namespace

struct CVideoView::Impl : IWindowEvents, ISliderHost {
  Impl(IOverlaySource* o, IViewEvents* e) : overlay(o), events(e), window(this), slider(this) {}

  // ISliderHost
  int ClientWidth() const override { return window.ClientWidth(); }
  int ClientHeight() const override { return window.ClientHeight(); }
  CScrollBar& ScrollBar(EScrollBarKind bar) override { return window.ScrollBar(bar); }
  void Redraw() override { window.Invalidate(); }
  void SetCursor(ECursor cursor) override { window.SetCursor(cursor); }

  // IWindowEvents
  void OnPaint() override {
    slider.UpdateScrollBars();
    const EComposed composed = Compose(window.ClientWidth(), window.ClientHeight());
    if (composed == EComposed::Failed) return;
    // Only the window's own paints: a composition into a file of another
    // size says nothing about what the window shows.
    if (shown.image) NoteDrawnSize(*shown.image, shown);
    window.Present(surface, composed == EComposed::Drawn);
    if (sessionActive && shown.image && shown.serial != presentedSerial) {
      presentedSerial = shown.serial;
      picturesPainted.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void OnChar(char32_t c) override {
    if (c == U'+' || c == U'-')
      slider.OnChar(c);
    else if (events)
      events->OnKey(c);
  }
  void OnMouseWheel(int delta, int x, int y) override {
    int w = 0, h = 0;
    window.Size(&w, &h);
    slider.OnMouseWheel(delta, x >= 0 && y >= 0 && x < w && y < h);
  }
  void OnMouseMove(int x, int y, bool left) override { slider.OnMouseMove(x, y, left); }
  void OnScroll(EScrollBarKind bar, const CScrollAction& action) override { slider.OnScroll(bar, action); }
  void OnShow(bool shown) override {
    if (events) events->OnShowWindow(shown);
  }
  void OnDestroy() override {
    if (events) events->OnDestroyWindow();
  }
  void OnPosted() override {
    if (events) events->OnPosted();
  }

  // Everything one composition shows. A paint that would compose the same
  // again (an expose, a repeated request) presents the surface as it is.
  struct CComposition {
    bool session = false;
    uint64_t serial = 0;  // of the picture; pictures reuse their buffers, so not their address
    CDecodedImagePtr image;
    bool fit = true;
    double zoom = 1.0, slideX = 0.5, slideY = 0.5;
    int width = 0, height = 0;
    uint32_t backColor = 0;
    std::string caption;
    // The idle picture, which says why there is none: before the first
    // picture, and after a loss until the camera plays again.
    bool idle = true;
    std::string status;
    std::vector<COverlayLine> overlay;
    bool operator==(const CComposition& o) const {
      return session == o.session && serial == o.serial && fit == o.fit && zoom == o.zoom && slideX == o.slideX &&
             slideY == o.slideY && width == o.width && height == o.height && backColor == o.backColor &&
             caption == o.caption && idle == o.idle && status == o.status && overlay == o.overlay;
    }
  };
  enum class EComposed { Failed, Unchanged, Drawn };

  CComposition Wanted(int width, int height) {
    CComposition c;
    c.session = sessionActive;
    bool lostNow = false;
    {
      std::lock_guard lock(statusLock);
      c.status = status;
      lostNow = lost;
    }
    if (c.session) {
      std::lock_guard lock(imageLock);
      c.image = latest;
      c.serial = latestSerial;
    }
    c.idle = !c.image || lostNow;
    if (c.idle) {
      c.image.reset();
      c.serial = 0;
      c.backColor = backColor;
      c.caption = caption;
    }
    c.fit = render.Fit();
    c.zoom = slider.ZoomFactor();
    c.slideX = slider.SlideX();
    c.slideY = slider.SlideY();
    c.width = width;
    c.height = height;
    if (overlay) c.overlay = FormatOverlay(overlay->ReadOverlay());
    return c;
  }

  // One paint into the off-screen picture: image or idle picture, then the overlay.
  EComposed Compose(int width, int height) {
    if (surface.Width() != width || surface.Height() != height) shownValid = false;
    if (!surface.Create(width, height)) return EComposed::Failed;
    if (resetRequested.exchange(false)) render.Reset();
    CComposition wanted = Wanted(width, height);
    overlayShown = !wanted.overlay.empty();
    lastOverlay = std::chrono::steady_clock::now();
    if (shownValid && wanted == shown) return EComposed::Unchanged;
    render.SetView(wanted.zoom, wanted.slideX, wanted.slideY);
    if (wanted.idle) {
      DrawIdle(width, height, wanted.status);
    } else {
      render.SetImage(wanted.image);
      render.Draw(surface, width, height);
    }
    DrawOverlay(wanted.overlay, height, wanted.idle);
    shown = std::move(wanted);
    shownValid = true;
    return EComposed::Drawn;
  }

  // What the next frames are decoded for: the whole picture's size as this
  // composition draws it.
  void NoteDrawnSize(const CDecodedImage& image, const CComposition& c) {
    const CDrawnSize size = CImageRender::DrawnSize(image.PictureWidth(), image.PictureHeight(), c.width, c.height,
                                                    c.fit, c.zoom);
    drawnSize.store(Pack(size), std::memory_order_relaxed);
  }
  static uint64_t Pack(CDrawnSize s) {
    return (uint64_t{static_cast<uint32_t>(s.width)} << 32) | static_cast<uint32_t>(s.height);
  }
  static CDrawnSize Unpack(uint64_t v) {
    return {static_cast<int32_t>(static_cast<uint32_t>(v >> 32)), static_cast<int32_t>(static_cast<uint32_t>(v))};
  }

  void DrawIdle(int width, int height, const std::string& status) {
    surface.Fill(backColor & 0xFF, (backColor >> 8) & 0xFF, (backColor >> 16) & 0xFF);
    surface.SetTextColor(220, 220, 200);
    surface.SetTextBackground(false);
    surface.TextOut(width / 2, height / 2, caption, COffscreenSurface::EAlign::CenterBaseline);
    DrawStatus(status, width, height / 2 + COffscreenSurface::LineHeight() + 4);
    surface.TextOut(10, height - 10, kTavrelVersion, COffscreenSurface::EAlign::LeftBottom);
  }

  // Centred under the caption; a text too wide for the window is broken
  // after its last comma ("401 Unauthorized," / "retrying in 4 s").
  void DrawStatus(const std::string& status, int width, int baseline) {
    if (status.empty()) return;
    const size_t comma = status.rfind(", ");
    if (comma == std::string::npos || COffscreenSurface::TextWidth(status) <= width - 20) {
      surface.TextOut(width / 2, baseline, status, COffscreenSurface::EAlign::CenterBaseline);
      return;
    }
    surface.TextOut(width / 2, baseline, status.substr(0, comma + 1), COffscreenSurface::EAlign::CenterBaseline);
    surface.TextOut(width / 2, baseline + COffscreenSurface::LineHeight(), status.substr(comma + 2),
                    COffscreenSurface::EAlign::CenterBaseline);
  }

  std::string StatusText() {
    std::lock_guard lock(statusLock);
    return status;
  }

  void DrawOverlay(const std::vector<COverlayLine>& lines, int height, bool idle) {
    surface.SetTextColor(0, 0, 0);
    for (const COverlayLine& line : lines) {
      // Over the idle picture the text stays transparent, as it is drawn there.
      surface.SetTextBackground(!idle, line.r, line.g, line.b);
      surface.TextOut(line.dx, height - line.dyFromBottom, line.text, COffscreenSurface::EAlign::LeftBottom);
    }
  }

  IOverlaySource* overlay;
  IViewEvents* events;
  CViewWindow window;
  CSliderZoomImpl slider;
  CImageRender render;
  COffscreenSurface surface;
  uint32_t backColor = 0;
  std::string caption;
  // Session starts and stops may come from a timer thread.
  std::atomic<bool> sessionActive{false};
  std::atomic<bool> resetRequested{false};
  // UI thread only.
  CComposition shown;  // what the surface holds
  bool shownValid = false;
  uint64_t presentedSerial = 0;

  std::mutex imageLock;  // held only to copy the handle; guards latest and latestSerial
  CDecodedImagePtr latest;
  uint64_t latestSerial = 0;

  // Atomic: written by the painting thread, read by the video worker.
  std::atomic<uint64_t> drawnSize{0};
  std::atomic<int32_t> imagesReceived{0};
  std::atomic<int32_t> picturesPainted{0};

  // Guarded by statusLock: the receiver's latest word, set from its threads.
  std::mutex statusLock;
  std::string status;
  bool played = false;  // the camera played in this session
  bool lost = false;    // it played and then stopped: the idle picture until it plays again
  // UI thread only: the overlay of the last composition, for the refresh.
  bool overlayShown = false;
  std::chrono::steady_clock::time_point lastOverlay;
};

CVideoView::CVideoView(IOverlaySource* overlay, IViewEvents* events)
    : impl_(std::make_unique<Impl>(overlay, events)) {}

// Members of the owner may already be gone: close without notifying it.
CVideoView::~CVideoView() { impl_->window.Destroy(false); }

bool CVideoView::CreateWindow(uint64_t parent, int width, int height, const std::string& title) {
  if (!impl_->window.Create(parent, width, height, title)) return false;
  impl_->slider.OnCreate();
  return true;
}

void CVideoView::DestroyWindow() { impl_->window.Destroy(); }
uint64_t CVideoView::WindowHandle() const { return impl_->window.NativeHandle(); }
void CVideoView::Show(bool shown) { impl_->window.Show(shown); }

void CVideoView::SetTitle(const std::string& title) { impl_->window.SetTitle(title); }

void CVideoView::RunEventLoop() {
  while (PumpEvents(100)) {
  }
}

bool CVideoView::PumpEvents(int waitMs) {
  const bool open = impl_->window.PumpEvents(waitMs);
  if (open && impl_->overlayShown && std::chrono::steady_clock::now() - impl_->lastOverlay >= kOverlayRefresh)
    Invalidate();
  return open;
}
void CVideoView::Quit() { impl_->window.Quit(); }

void CVideoView::SetBackColor(uint32_t rgb) {
  impl_->backColor = rgb;
  Invalidate();
}
uint32_t CVideoView::BackColor() const { return impl_->backColor; }

void CVideoView::SetCaption(const std::string& utf8) {
  impl_->caption = utf8;
  Invalidate();
}
std::string CVideoView::Caption() const { return impl_->caption; }

void CVideoView::SetSessionActive(bool active) {
  impl_->sessionActive = active;
  Invalidate();
}

void CVideoView::SetStatus(const std::string& text, bool playing) {
  {
    std::lock_guard lock(impl_->statusLock);
    if (playing) impl_->played = true;
    impl_->lost = impl_->played && !playing;
    impl_->status = text;
  }
  Invalidate();
}

std::string CVideoView::Status() const { return impl_->StatusText(); }

void CVideoView::SetFit(bool fit) {
  impl_->render.SetFit(fit);
  impl_->slider.SetZoomFactor(1.0);
  impl_->slider.SetEnabled(!fit);
  Invalidate();
}
bool CVideoView::Fit() const { return impl_->render.Fit(); }

void CVideoView::SetZoomFactor(double z) { impl_->slider.SetZoomFactor(z); }
double CVideoView::ZoomFactor() const { return impl_->slider.ZoomFactor(); }

void CVideoView::SetSlideX(double v) {
  impl_->slider.SetSlideX(v);
  Invalidate();
}
double CVideoView::SlideX() const { return impl_->slider.SlideX(); }
void CVideoView::SetSlideY(double v) {
  impl_->slider.SetSlideY(v);
  Invalidate();
}
double CVideoView::SlideY() const { return impl_->slider.SlideY(); }

void CVideoView::Paint() {
  if (impl_->window.Exists()) impl_->OnPaint();
}

void CVideoView::ResetImage() {
  {
    std::lock_guard lock(impl_->imageLock);
    impl_->latest.reset();
    ++impl_->latestSerial;
  }
  // The next session's camera may have another size: full size until it is drawn.
  impl_->drawnSize.store(0, std::memory_order_relaxed);
  {
    std::lock_guard lock(impl_->statusLock);
    impl_->played = impl_->lost = false;
  }
  impl_->resetRequested = true;  // the painting thread frees the buffer
  Invalidate();
}

void CVideoView::Invalidate() { impl_->window.Invalidate(); }
void CVideoView::Post() { impl_->window.Post(); }

void CVideoView::OnNewImage(CDecodedImagePtr image) {
  if (image) impl_->slider.SetImageSize(image->PictureWidth(), image->PictureHeight());
  {
    std::lock_guard lock(impl_->imageLock);
    impl_->latest = std::move(image);
    ++impl_->latestSerial;
  }
  impl_->imagesReceived.fetch_add(1, std::memory_order_relaxed);
  impl_->window.Invalidate();
}

CDrawnSize CVideoView::DrawnSize() const { return Impl::Unpack(impl_->drawnSize.load(std::memory_order_relaxed)); }

bool CVideoView::ComposeToFile(const std::string& path, int width, int height) {
  if (impl_->Compose(width, height) == Impl::EComposed::Failed) return false;
  const COffscreenSurface& s = impl_->surface;
  if (EndsWithNoCase(path, ".bmp")) return s.SaveBmp(path);
  return WritePicturePng(path, s.Pixels(), s.Width(), s.Height(), s.Pitch(), COffscreenSurface::kBytesPerPixel);
}

int32_t CVideoView::ImagesReceived() const { return impl_->imagesReceived.load(std::memory_order_relaxed); }
int32_t CVideoView::PicturesPainted() const { return impl_->picturesPainted.load(std::memory_order_relaxed); }
