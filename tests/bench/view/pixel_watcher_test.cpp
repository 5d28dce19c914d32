#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/view/xvfb_display.h"
// Last: Xlib's macros clash with names in the headers above.
#include "bench/view/pixel_watcher.h"

namespace benchview {
namespace {

// The test paints a window black and white itself, each time between two
// clock readings: the watcher must date each change within its stated window
// of that span, in the right colour, and see nothing else.
TEST(PixelWatcherTest, DatesEachChangeOfAWindowWithinItsWindow) {
  viewtest::CXvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.Start("320x240x24"));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const int screen = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, BlackPixel(d, screen),
                                       BlackPixel(d, screen));
  XMapWindow(d, w);
  XSync(d, False);

  CPixelWatcher watcher(150, 120);
  ASSERT_TRUE(watcher.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  struct CSpan {
    int64_t begin, end;
    bool white;
  };
  std::vector<CSpan> painted;
  for (int i = 0; i < 6; ++i) {
    const bool white = i % 2 == 0;
    const int64_t begin = MonotonicUs();
    XSetWindowBackground(d, w, white ? WhitePixel(d, screen) : BlackPixel(d, screen));
    XClearWindow(d, w);
    XSync(d, False);  // the server has drawn it
    painted.push_back({begin, MonotonicUs(), white});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  watcher.Stop();
  XCloseDisplay(d);

  const std::vector<CPixelChange> changes = watcher.Changes();
  ASSERT_EQ(changes.size(), painted.size());
  for (size_t i = 0; i < painted.size(); ++i) {
    EXPECT_EQ(changes[i].white, painted[i].white) << i;
    EXPECT_GE(changes[i].us + changes[i].halfWindowUs, painted[i].begin) << i;
    EXPECT_LE(changes[i].us - changes[i].halfWindowUs, painted[i].end) << i;
  }
}

}  // namespace
}  // namespace benchview
