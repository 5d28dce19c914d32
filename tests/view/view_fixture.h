#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "control/view/video_view.h"

namespace viewtest {

// The control's side of the view as the tests play it: overlay values to
// show, and the window notifications in the order they came.
class TestControl : public IOverlaySource, public IViewEvents {
 public:
  COverlayInput ReadOverlay() const override {
    paints.fetch_add(1);
    std::lock_guard lock(mutex);
    return overlay;
  }
  void OnShowWindow(bool shown) override { Record(shown ? "show" : "hide"); }
  void OnDestroyWindow() override { Record("destroy"); }

  void SetOverlay(const COverlayInput& in) {
    std::lock_guard lock(mutex);
    overlay = in;
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex);
    return events;
  }

  mutable std::atomic<int> paints{0};

 private:
  void Record(const std::string& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  }
  mutable std::mutex mutex;
  COverlayInput overlay;
  std::vector<std::string> events;
};

}  // namespace viewtest
