#pragma once
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Last: Xlib's macros clash with names in other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace benchview {

inline int64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A change of the watched pixel, on CLOCK_MONOTONIC: it happened within
// halfWindowUs of us.
struct CPixelChange {
  int64_t us = 0;
  int64_t halfWindowUs = 0;
  bool white = false;
};

// Polls one pixel of the root window (of $DISPLAY) about every millisecond
// on an X connection and a thread of its own, and keeps each change between
// black and white (by luma; a grey in between keeps the last colour). A
// change is dated halfway between the replies of the poll before it and of
// the poll that saw it. Start and Stop belong to one thread; Changes may be
// read from any.
class CPixelWatcher {
 public:
  CPixelWatcher(int x, int y) : x_(x), y_(y) {}
  ~CPixelWatcher() { Stop(); }
  CPixelWatcher(const CPixelWatcher&) = delete;
  CPixelWatcher& operator=(const CPixelWatcher&) = delete;

  // False without an X display.
  bool Start() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }
  std::vector<CPixelChange> Changes() {
    std::lock_guard lk(lock_);
    return changes_;
  }

 private:
  void Run() {
    const Window root = DefaultRootWindow(display_);
    int known = -1;  // 0 black, 1 white
    int64_t previous = MonotonicUs();
    while (!stop_) {
      XImage* image = XGetImage(display_, root, x_, y_, 1, 1, AllPlanes, ZPixmap);
      const int64_t now = MonotonicUs();
      if (image) {
        const unsigned long p = XGetPixel(image, 0, 0);
        const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
        XDestroyImage(image);
        unsigned rgb[3] = {};
        for (int c = 0; c < 3; ++c) rgb[c] = Channel(p, masks[c]);
        const unsigned luma = (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000;
        const int seen = luma > 160 ? 1 : luma < 96 ? 0 : known;
        if (seen != known && seen >= 0) {
          if (known >= 0) {
            std::lock_guard lk(lock_);
            changes_.push_back({(previous + now) / 2, (now - previous + 1) / 2, seen == 1});
          }
          known = seen;
        }
      }
      previous = now;
      const timespec pause{0, 1000000};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
  }
  // The channel under mask, scaled to 0..255.
  static unsigned Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
  }

  const int x_, y_;
  Display* display_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<CPixelChange> changes_;
};

}  // namespace benchview
