/*
 * Keeps the zoom as a whole step from -6 to 6, each step a factor of 1.41, and each axis's pan as
 * a slide from 0 to 1. The input handlers change the step or the slides and ask the host to
 * redraw. UpdateScrollBars, called before each paint, sizes each bar's page to the visible share
 * of the scaled picture and hides bars that are not needed. The picture size is the only state
 * written from another thread, and it is held in relaxed atomics.
 */
#include "control/view/slider_zoom_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kZoomBase = 1.41;

int32_t Scaled(int32_t size, double zoom) { return static_cast<int32_t>(size * zoom + 0.5); }

}  // namespace

double CSliderZoomImpl::Clamp01(double v) {
  // NaN maps to the centre rather than to an end.
  if (std::isnan(v)) return 0.5;
  return std::clamp(v, 0.0, 1.0);
}

// Raises 1.41 to |step| by repeated squaring; step 2 gives 1.9881, and step -2 gives its
// reciprocal, about 0.503.
double CSliderZoomImpl::StepFactor(int32_t step) {
  uint32_t n = static_cast<uint32_t>(std::abs(step));
  double result = 1.0;
  double power = kZoomBase;
  while (n) {
    if (n & 1) result *= power;
    power *= power;
    n >>= 1;
  }
  return step < 0 ? 1.0 / result : result;
}

// Clamping in 64 bits before the cast keeps far-out steps from overflowing int32.
void CSliderZoomImpl::SetStep(int64_t step) { step_ = static_cast<int32_t>(std::clamp<int64_t>(step, -kMaxStep, kMaxStep)); }

void CSliderZoomImpl::SetZoomFactor(double z) {
  // Zero, negative values and NaN all fail z > 0 and go to the smallest step; infinity goes to the
  // largest.
  if (!(z > 0)) {
    SetStep(-kMaxStep);
  } else if (std::isinf(z)) {
    SetStep(kMaxStep);
  } else {
    // z 2 gives log ratio 2.017, which becomes step 2 after adding 0.5.
    SetStep(static_cast<int64_t>(std::log(z) / std::log(kZoomBase) + 0.5));
  }
  host_->Redraw();
}

void CSliderZoomImpl::SetImageSize(int32_t width, int32_t height) {
  // Each value is stored only when it changes.
  if (imageWidth_.load(std::memory_order_relaxed) != width) imageWidth_.store(width, std::memory_order_relaxed);
  if (imageHeight_.load(std::memory_order_relaxed) != height) imageHeight_.store(height, std::memory_order_relaxed);
}

void CSliderZoomImpl::OnCreate() {
  for (EScrollBarKind bar : {EScrollBarKind::Horizontal, EScrollBarKind::Vertical})
    host_->ScrollBar(bar).SetInfo({0, 1000, kScrollPage, 0});
}

void CSliderZoomImpl::UpdateAxis(EScrollBarKind kind, int32_t scaled, int client, double& slide,
                                 double& previousRatio) {
  CScrollBar& bar = host_->ScrollBar(kind);
  const double f = client > 0 ? static_cast<double>(scaled) / client : 0.0;
  // f is the scaled size over the client size; above 1 the picture overflows and the bar is shown.
  // The centre rule maps the old slide through the old and new ratios: with ratio 2, slide 0 and
  // new f 4, the centre moves from 0.5 to 1.0 and the slide becomes (1.0 - 0.5) / 3, about 0.167.
  if (f > 1) {
    // Keep the point at the centre of the view where it is while the zoom changes.
    if (previousRatio > 0)
      slide = Clamp01((((previousRatio - 1) * slide + 0.5) * (f / previousRatio) - 0.5) / (f - 1));
    previousRatio = f;
    CScrollInfo info = bar.Info();
    const int32_t range = info.max - info.min;
    // With range 1000 and f 4, page is 250 and pos is 750 * slide.
    info.page = static_cast<int32_t>(range / f);
    info.pos = static_cast<int32_t>((range - info.page) * slide);
    bar.SetInfo(info);
    bar.Show(true);
  } else {
    bar.Show(false);
    // A hidden axis forgets its ratio and re-centres, so the next overflow starts from the middle.
    previousRatio = 0;
    slide = 0.5;
  }
}

void CSliderZoomImpl::UpdateScrollBars() {
  if (!enabled_) {
    host_->ScrollBar(EScrollBarKind::Horizontal).Show(false);
    host_->ScrollBar(EScrollBarKind::Vertical).Show(false);
    // Disabling resets both axes the same way UpdateAxis does for a hidden bar.
    previousRatioX_ = previousRatioY_ = 0;
    slideX_ = slideY_ = 0.5;
    return;
  }
  const double z = ZoomFactor();
  UpdateAxis(EScrollBarKind::Horizontal, Scaled(imageWidth_.load(std::memory_order_relaxed), z),
             host_->ClientWidth(), slideX_, previousRatioX_);
  UpdateAxis(EScrollBarKind::Vertical, Scaled(imageHeight_.load(std::memory_order_relaxed), z),
             host_->ClientHeight(), slideY_, previousRatioY_);
}

bool CSliderZoomImpl::OnChar(char32_t c) {
  if (!enabled_) return true;
  // Any other character is also taken and still causes a redraw.
  if (c == U'+')
    SetStep(int64_t{step_} + 1);
  else if (c == U'-')
    SetStep(int64_t{step_} - 1);
  host_->Redraw();
  return true;
}

bool CSliderZoomImpl::OnMouseWheel(int delta, bool overWindow) {
  if (!enabled_ || !overWindow) return true;
  // Integer division: a delta of 240 moves two steps, and any delta smaller than 120 in size moves
  // none.
  SetStep(int64_t{step_} + delta / 120);
  host_->Redraw();
  return true;
}

bool CSliderZoomImpl::OnScroll(EScrollBarKind kind, const CScrollAction& action) {
  if (!enabled_) return true;
  CScrollBar& bar = host_->ScrollBar(kind);
  CScrollInfo info = bar.Info();
  int32_t pos = info.pos;
  switch (action.request) {
    case EScrollRequest::LineLeft:
      // A line request moves by a whole page, and a page request jumps to the end of the range.
      pos = info.pos - info.page > info.min ? info.pos - info.page : info.min;
      break;
    case EScrollRequest::LineRight:
      pos = info.pos + info.page < info.max ? info.pos + info.page : info.max;
      break;
    case EScrollRequest::PageLeft: pos = info.min; break;
    case EScrollRequest::PageRight: pos = info.max; break;
    case EScrollRequest::ThumbPosition:
    // Only the low 16 bits of the reported position are kept.
    case EScrollRequest::ThumbTrack: pos = static_cast<uint16_t>(action.pos); break;
  }
  bar.SetPos(pos);
  // Read again after SetPos so the slide is taken from the position the bar holds.
  info = bar.Info();
  // The divisor is at least 1, so a page that fills the range cannot divide by zero.
  const double slide = static_cast<double>(info.pos) / std::max(info.max - info.min - info.page, 1);
  if (kind == EScrollBarKind::Horizontal)
    slideX_ = Clamp01(slide);
  else
    slideY_ = Clamp01(slide);
  host_->Redraw();
  return true;
}

bool CSliderZoomImpl::OnMouseMove(int x, int y, bool leftButton) {
  if (!enabled_) return true;
  // The low 16 bits are taken as signed, so points left of or above the window become negative.
  x = static_cast<int16_t>(x);
  y = static_cast<int16_t>(y);
  const double z = ZoomFactor();
  const int32_t sw = Scaled(imageWidth_.load(std::memory_order_relaxed), z);
  const int32_t sh = Scaled(imageHeight_.load(std::memory_order_relaxed), z);
  const int cw = host_->ClientWidth();
  const int ch = host_->ClientHeight();
  const double gx = cw ? static_cast<double>(sw) / cw : 0.0;
  const double gy = ch ? static_cast<double>(sh) / ch : 0.0;
  // The hand cursor shows when either axis overflows the client area.
  host_->SetCursor(gx > 1 || gy > 1 ? ECursor::Hand : ECursor::Arrow);
  if (!leftButton) {
    lastDragX_ = lastDragY_ = 0;
    return true;
  }
  // A last point of 0,0 means no drag is under way; the first move with the button down only
  // records the point.
  if (lastDragX_ != 0 || lastDragY_ != 0) {
    const int dx = cw - sw;
    const int dy = ch - sh;
    // dx is negative while the picture is wider than the view: with client 400 and scaled 800,
    // moving 40 pixels right lowers slideX by 0.1.
    slideX_ = Clamp01(slideX_ + (dx ? static_cast<double>(x - lastDragX_) / dx : 0.0));
    slideY_ = Clamp01(slideY_ + (dy ? static_cast<double>(y - lastDragY_) / dy : 0.0));
    host_->Redraw();
  }
  lastDragX_ = x;
  lastDragY_ = y;
  return true;
}
