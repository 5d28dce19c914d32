#pragma once
#include <atomic>
#include <cstdint>

#include "platform/window/scroll_bar.h"
#include "platform/window/view_window.h"

// The window side the zoom and scroll behaviour works on.
class ISliderHost {
 public:
  virtual ~ISliderHost() = default;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  virtual CScrollBar& ScrollBar(EScrollBarKind bar) = 0;
  virtual void Redraw() = 0;
  virtual void SetCursor(ECursor cursor) = 0;
};

// Zoom in steps of 1.41 and panning by scroll bars, dragging, the wheel and
// the "+" and "-" keys; active only while the picture is not fitted. The
// input handlers return true when they took the input (also when swallowing
// it while disabled). UI thread only, except SetImageSize.
class CSliderZoomImpl {
 public:
  explicit CSliderZoomImpl(ISliderHost* host) : host_(host) {}
  virtual ~CSliderZoomImpl() = default;

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }

  void SetZoomFactor(double z);
  double ZoomFactor() const { return StepFactor(step_); }
  int32_t Step() const { return step_; }
  static double StepFactor(int32_t step);

  double SlideX() const { return slideX_; }
  double SlideY() const { return slideY_; }
  void SetSlideX(double v) { slideX_ = Clamp01(v); }
  void SetSlideY(double v) { slideY_ = Clamp01(v); }

  // Size of the latest picture; called by the thread that delivers pictures.
  void SetImageSize(int32_t width, int32_t height);

  void OnCreate();
  void UpdateScrollBars();  // before every paint
  bool OnChar(char32_t c);
  bool OnMouseWheel(int delta, bool overWindow);
  bool OnScroll(EScrollBarKind bar, const CScrollAction& action);
  bool OnMouseMove(int x, int y, bool leftButton);

  static double Clamp01(double v);

 private:
  void SetStep(int64_t step);
  void UpdateAxis(EScrollBarKind bar, int32_t scaled, int client, double& slide, double& previousRatio);

  static constexpr int32_t kScrollPage = 10;
  static constexpr int32_t kMaxStep = 6;

  ISliderHost* host_;
  bool enabled_ = false;
  int32_t step_ = 0;
  std::atomic<int32_t> imageWidth_{0};
  std::atomic<int32_t> imageHeight_{0};
  double slideX_ = 0.5;
  double slideY_ = 0.5;
  // Each view pans on its own: the ratios of the last scroll bar update,
  // which keep the view centre while zooming, and the last drag point.
  double previousRatioX_ = 0;
  double previousRatioY_ = 0;
  int32_t lastDragX_ = 0;
  int32_t lastDragY_ = 0;
};
