/*
 * Drives CSliderZoomImpl through a TestHost that stands in for the window. The host reports the
 * client size less any shown bar, hands out its two real CScrollBars, and counts redraws and
 * cursor changes. The tests cover the zoom step scale and its limits, key and wheel input, panning
 * by mouse drag, and scroll bar requests. They also check how UpdateScrollBars sets the bars and
 * keeps the view's centre across zooms, and that a disabled slider swallows input and centres the
 * picture. The fixture calls OnCreate and then SetEnabled(true) before anything else.
 */
#include "control/view/slider_zoom_impl.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The window side of the zoom logic: real scroll bars, a client area whose
// size shrinks by the bars that are shown, and counters for what was asked.
class TestHost : public ISliderHost {
 public:
  int width = 640, height = 480;
  int redraws = 0;
  ECursor cursor = ECursor::Arrow;
  CScrollBar hbar, vbar;

  // A shown vertical bar takes its thickness off the width and a horizontal one off the height.
  // The client size therefore depends on which bars the previous UpdateScrollBars call left
  // visible.
  int ClientWidth() const override { return width - (vbar.Visible() ? CScrollBar::kThickness : 0); }
  int ClientHeight() const override { return height - (hbar.Visible() ? CScrollBar::kThickness : 0); }
  CScrollBar& ScrollBar(EScrollBarKind bar) override { return bar == EScrollBarKind::Horizontal ? hbar : vbar; }
  void Redraw() override { ++redraws; }
  void SetCursor(ECursor c) override { cursor = c; }
};

class SliderZoom : public testing::Test {
 protected:
  void SetUp() override {
    slider.OnCreate();
    slider.SetEnabled(true);
  }
  TestHost host;
  CSliderZoomImpl slider{&host};
};

TEST_F(SliderZoom, FactorPerStepByRepeatedSquaring) {
  // Each entry is 1.41 raised to the step: 1.41 squared is 1.9881, and step -1 is 1 / 1.41 =
  // 0.709220. The steps run from -6 to 6.
  const double table[] = {0.127258, 0.179434, 0.253002, 0.356732, 0.502993, 0.709220, 1.0,
                          1.41,     1.9881,   2.803221, 3.952542, 5.573084, 7.858048};
  for (int step = -6; step <= 6; ++step)
    EXPECT_NEAR(CSliderZoomImpl::StepFactor(step), table[step + 6], 5e-7) << "step " << step;
}

TEST_F(SliderZoom, SetZoomFactorRoundsToAStep) {
  struct Case {
    double factor;
    int32_t step;
  } cases[] = {{1.0, 0},  {2.0, 2},   {0.5, -1}, {1.41, 1},      {1.1, 0},      {1.2, 1},
               {0.0, -6}, {-3.0, -6}, {1e9, 6},  {INFINITY, 6}, {NAN, -6},     {0.01, -6}};
  // Factors that are out of range or not numbers land on the ends. Zero, negatives, NaN and 0.01
  // give -6; 1e9 and infinity give 6.
  for (const auto& c : cases) {
    slider.SetZoomFactor(c.factor);
    EXPECT_EQ(slider.Step(), c.step) << "factor " << c.factor;
  }
  // The stored zoom is the step's factor, not the factor asked for: 2.0 becomes step 2, which is
  // 1.41 squared.
  slider.SetZoomFactor(2.0);
  EXPECT_NEAR(slider.ZoomFactor(), 1.9881, 1e-12);
}

TEST_F(SliderZoom, KeysAndWheelMoveTheStepWithinLimits) {
  // Eight presses of '+' from step 0 stop at 6. An unknown key leaves the step alone, and thirteen
  // presses of '-' stop at -6.
  for (int i = 0; i < 8; ++i) slider.OnChar(U'+');
  EXPECT_EQ(slider.Step(), 6);
  EXPECT_NEAR(slider.ZoomFactor(), 7.858048, 5e-7);
  slider.OnChar(U'x');
  EXPECT_EQ(slider.Step(), 6);
  for (int i = 0; i < 13; ++i) slider.OnChar(U'-');
  EXPECT_EQ(slider.Step(), -6);

  slider.SetZoomFactor(1.0);
  // Here a wheel delta of 60 or -119 moves nothing, -240 goes down two steps, and a huge delta
  // clamps to 6. A false second argument drops the event.
  slider.OnMouseWheel(60, true);
  EXPECT_EQ(slider.Step(), 0);
  slider.OnMouseWheel(-240, true);
  EXPECT_EQ(slider.Step(), -2);
  slider.OnMouseWheel(-119, true);
  EXPECT_EQ(slider.Step(), -2);
  slider.OnMouseWheel(360, false);  // the cursor is over another window
  EXPECT_EQ(slider.Step(), -2);
  slider.OnMouseWheel(120 * 100, true);
  EXPECT_EQ(slider.Step(), 6);
}

TEST_F(SliderZoom, DragMovesFromTheSecondMoveAndTreatsOriginAsNoPoint) {
  // At step 0 the picture is 1280 x 960 against a 640 x 480 client, since no bars are shown yet. A
  // slide of 0.5 puts the picture's middle in the view.
  slider.SetImageSize(1280, 960);  // twice the client at step 0
  slider.OnMouseMove(300, 200, false);
  EXPECT_EQ(host.cursor, ECursor::Hand);

  slider.OnMouseMove(100, 100, true);  // only records the point
  EXPECT_DOUBLE_EQ(slider.SlideX(), 0.5);
  EXPECT_DOUBLE_EQ(slider.SlideY(), 0.5);
  slider.OnMouseMove(110, 96, true);  // picture follows the mouse: right and up
  // A drag changes the slide by the mouse's move divided by (client - picture size), which is
  // negative here. Moving 10 pixels right gives 0.5 + 10 / (640 - 1280) = 0.484375.
  EXPECT_DOUBLE_EQ(slider.SlideX(), 0.5 + 10.0 / (640 - 1280));
  EXPECT_DOUBLE_EQ(slider.SlideY(), 0.5 - 4.0 / (480 - 960));

  slider.OnMouseMove(0, 0, true);  // moves, then leaves (0, 0) as the last point
  const double x = slider.SlideX(), y = slider.SlideY();
  slider.OnMouseMove(50, 50, true);  // (0, 0) counts as none: only records
  EXPECT_DOUBLE_EQ(slider.SlideX(), x);
  EXPECT_DOUBLE_EQ(slider.SlideY(), y);

  slider.OnMouseMove(60, 50, false);  // button released: forget the point
  slider.OnMouseMove(500, 50, true);
  EXPECT_DOUBLE_EQ(slider.SlideX(), x);

  // Far drags stop at the edges.
  slider.OnMouseMove(-20000, -20000, true);
  // A move of -20100 pixels gives -20100 / (640 - 1280), about +31, which the slide clamps to 1.0.
  EXPECT_DOUBLE_EQ(slider.SlideX(), 1.0);
  EXPECT_DOUBLE_EQ(slider.SlideY(), 1.0);
}

TEST_F(SliderZoom, ArrowCursorWhenThePictureFits) {
  slider.SetImageSize(320, 240);
  slider.OnMouseMove(10, 10, false);
  EXPECT_EQ(host.cursor, ECursor::Arrow);
  // Through a pressed drag with no client, the cursor stays the arrow.
  host.width = host.height = 0;  // zero client: ratios are 0, no division
  slider.OnMouseMove(10, 10, true);
  slider.OnMouseMove(20, 20, true);
  EXPECT_EQ(host.cursor, ECursor::Arrow);
}

TEST_F(SliderZoom, EverythingIsSwallowedWhileDisabled) {
  slider.SetEnabled(false);
  slider.SetImageSize(1280, 960);
  // Every handler returns true while disabled, yet the step, the slides, the bar position and the
  // redraw count all stay put.
  const int redraws = host.redraws;
  EXPECT_TRUE(slider.OnChar(U'+'));
  EXPECT_TRUE(slider.OnMouseWheel(240, true));
  EXPECT_TRUE(slider.OnScroll(EScrollBarKind::Horizontal, {EScrollRequest::PageRight}));
  EXPECT_TRUE(slider.OnMouseMove(1, 1, true));
  EXPECT_TRUE(slider.OnMouseMove(100, 100, true));
  EXPECT_EQ(slider.Step(), 0);
  EXPECT_DOUBLE_EQ(slider.SlideX(), 0.5);
  EXPECT_DOUBLE_EQ(slider.SlideY(), 0.5);
  EXPECT_EQ(host.hbar.Info().pos, 0);
  EXPECT_EQ(host.redraws, redraws);
}

TEST_F(SliderZoom, ScrollRequestsSetTheSlide) {
  slider.SetImageSize(1280, 960);
  // The first call shows the bars based on the full 640 x 480 client. The second sizes them again
  // from the client less those bars.
  slider.UpdateScrollBars();
  slider.UpdateScrollBars();  // again with the client less the bars now shown
  ASSERT_TRUE(host.hbar.Visible());
  const CScrollInfo shown = host.hbar.Info();
  // The bars run over 0..1000. The page is 1000 divided by the picture-to-client ratio, truncated.
  EXPECT_EQ(shown.page, static_cast<int>(1000 / (1280.0 / host.ClientWidth())));
  ASSERT_LT(shown.page, 500);  // room for a line step that hits neither end

  struct Case {
    const char* name;
    int32_t startPos;
    CScrollAction action;
    // The expected slide is the bar position divided by (1000 - page). A line step moves by a
    // whole page, so starting from page + 20 it lands on 20. ThumbPosition keeps only the low 16
    // bits, so 0x10000 + 50 reads as 50.
    double slide;
  } cases[] = {
      {"line left stops at the minimum", 100, {EScrollRequest::LineLeft}, 0.0},
      {"line right stops at the end", 100, {EScrollRequest::LineRight}, 1.0},
      // A line moves by a page; these land inside the range.
      {"line left inside", shown.page + 20, {EScrollRequest::LineLeft}, 20.0 / (1000 - shown.page)},
      {"line right inside", 0, {EScrollRequest::LineRight}, double(shown.page) / (1000 - shown.page)},
      {"page left", 300, {EScrollRequest::PageLeft}, 0.0},
      {"page right", 0, {EScrollRequest::PageRight}, 1.0},
      {"thumb track", 0, {EScrollRequest::ThumbTrack, 100}, 100.0 / (1000 - shown.page)},
      {"thumb position keeps 16 bits", 0, {EScrollRequest::ThumbPosition, 0x10000 + 50}, 50.0 / (1000 - shown.page)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.hbar.SetPos(c.startPos);
    slider.OnScroll(EScrollBarKind::Horizontal, c.action);
    EXPECT_DOUBLE_EQ(slider.SlideX(), c.slide);
  }
  slider.OnScroll(EScrollBarKind::Vertical, {EScrollRequest::PageRight});
  EXPECT_DOUBLE_EQ(slider.SlideY(), 1.0);
}

// Fraction of the picture's width at the centre of the view.
double CentreOf(double slide, int32_t scaled, int client) {
  // f is the picture-to-client ratio. The view's left edge sits slide * (f - 1) client widths into
  // the picture, so its centre is (slide * (f - 1) + 0.5) / f of the way across. For slide 0 and f
  // = 2 this gives 0.5 / 2 = 0.25.
  const double f = static_cast<double>(scaled) / client;
  return (slide * (f - 1) + 0.5) / f;
}

TEST_F(SliderZoom, ScrollBarUpdateKeepsTheCentreWhileZooming) {
  slider.SetImageSize(1280, 960);
  slider.UpdateScrollBars();
  slider.UpdateScrollBars();  // the bars now shown narrow the client once
  slider.SetSlideX(0.25);
  slider.SetSlideY(0.8);
  slider.UpdateScrollBars();
  const int cw = host.ClientWidth(), ch = host.ClientHeight();
  const double cx = CentreOf(slider.SlideX(), 1280, cw), cy = CentreOf(slider.SlideY(), 960, ch);
  EXPECT_DOUBLE_EQ(slider.SlideX(), 0.25);

  for (int step : {1, 3, 2}) {
    slider.SetZoomFactor(CSliderZoomImpl::StepFactor(step));
    slider.UpdateScrollBars();
    const double z = slider.ZoomFactor();
    // These are the picture sizes at this zoom, rounded to whole pixels. The centre must match the
    // earlier one within 1e-9, and the bar position must equal (1000 - page) times the slide,
    // truncated.
    const auto sw = static_cast<int32_t>(1280 * z + 0.5), sh = static_cast<int32_t>(960 * z + 0.5);
    EXPECT_NEAR(CentreOf(slider.SlideX(), sw, cw), cx, 1e-9) << "step " << step;
    EXPECT_NEAR(CentreOf(slider.SlideY(), sh, ch), cy, 1e-9) << "step " << step;
    const CScrollInfo info = host.hbar.Info();
    EXPECT_EQ(info.page, static_cast<int32_t>(1000 / (static_cast<double>(sw) / cw)));
    EXPECT_EQ(info.pos, static_cast<int32_t>((1000 - info.page) * slider.SlideX()));
  }
}

TEST_F(SliderZoom, FittingOrASmallPictureHidesTheBarsAndCentres) {
  slider.SetImageSize(1280, 960);
  slider.UpdateScrollBars();
  slider.SetSlideX(0.1);
  slider.SetSlideY(0.9);
  ASSERT_TRUE(host.hbar.Visible() && host.vbar.Visible());

  // At 0.25 the picture is smaller than the client, so both bars go away and the slides return to
  // 0.5.
  slider.SetZoomFactor(0.25);
  slider.UpdateScrollBars();
  EXPECT_FALSE(host.hbar.Visible());
  EXPECT_FALSE(host.vbar.Visible());
  EXPECT_DOUBLE_EQ(slider.SlideX(), 0.5);
  EXPECT_DOUBLE_EQ(slider.SlideY(), 0.5);

  slider.SetZoomFactor(1.0);
  slider.UpdateScrollBars();
  slider.SetSlideX(0.1);
  // Bars then hide and the slides centre even at zoom 1.
  slider.SetEnabled(false);  // fitting
  slider.UpdateScrollBars();
  EXPECT_FALSE(host.hbar.Visible());
  EXPECT_FALSE(host.vbar.Visible());
  EXPECT_DOUBLE_EQ(slider.SlideX(), 0.5);
  EXPECT_DOUBLE_EQ(slider.SlideY(), 0.5);
}

// Two zoomed views of one process, painted and dragged in turns: neither
// moves the other's picture.
TEST(SliderZoomViews, TwoZoomedViewsKeepTheirOwnSlides) {
  TestHost hostA, hostB;
  CSliderZoomImpl a(&hostA), b(&hostB);
  for (CSliderZoomImpl* s : {&a, &b}) {
    s->OnCreate();
    s->SetEnabled(true);
    s->SetImageSize(1280, 960);
  }
  // b zooms to step 3, so the two views differ in picture size as well as in slide.
  b.SetZoomFactor(CSliderZoomImpl::StepFactor(3));
  for (int i = 0; i < 2; ++i) {  // the second time with the client less the bars now shown
    a.UpdateScrollBars();
    b.UpdateScrollBars();
  }
  a.SetSlideX(0.2);
  a.SetSlideY(0.3);
  b.SetSlideX(0.9);
  b.SetSlideY(0.6);
  // Repeated UpdateScrollBars calls, as paints would make, must carry each view's slides through
  // its own bars unchanged.
  for (int paint = 0; paint < 10; ++paint) {
    a.UpdateScrollBars();
    b.UpdateScrollBars();
  }
  EXPECT_DOUBLE_EQ(a.SlideX(), 0.2);
  EXPECT_DOUBLE_EQ(a.SlideY(), 0.3);
  EXPECT_DOUBLE_EQ(b.SlideX(), 0.9);
  EXPECT_DOUBLE_EQ(b.SlideY(), 0.6);

  // A drag in one view, while the mouse crosses the other.
  a.OnMouseMove(100, 100, true);
  // b's hover without a button, and its own pressed move, come between a's moves. a's later moves
  // still shift its slide by 10 pixels each, measured from a's own last point.
  b.OnMouseMove(300, 200, false);
  a.OnMouseMove(110, 100, true);
  EXPECT_DOUBLE_EQ(a.SlideX(), 0.2 + 10.0 / (hostA.ClientWidth() - 1280));
  b.OnMouseMove(400, 300, true);
  a.OnMouseMove(120, 100, true);
  EXPECT_NEAR(a.SlideX(), 0.2 + 20.0 / (hostA.ClientWidth() - 1280), 1e-12);
  EXPECT_DOUBLE_EQ(b.SlideX(), 0.9);
}

TEST(SliderZoomSlides, ClampToTheUnitRange) {
  struct Case {
    double in, out;
  } cases[] = {{-3, 0}, {7, 1}, {0.3, 0.3}, {NAN, 0.5}, {-INFINITY, 0}};
  // NaN maps to the centre 0.5, and the infinities to the nearer end.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CSliderZoomImpl::Clamp01(c.in), c.out) << c.in;
}

}  // namespace
