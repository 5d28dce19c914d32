// The flip camera against GStreamer's own RTSP client and H.264 decoder: each
// FLIP line it logs must be the frame that turns the picture that colour,
// logged before that frame's picture is decoded here, and no change of colour
// may go unlogged.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/view/flip_matcher.h"
#include "tests/rtsp/rtsp_test_server.h"

namespace {
using namespace benchview;
using namespace std::chrono_literals;

// Colour changes of the decoded pictures, on CLOCK_MONOTONIC (GLib's clock).
class CDecodedColours {
 public:
  static void OnHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer self) {
    static_cast<CDecodedColours*>(self)->Add(buffer);
  }
  std::vector<CShownChange> Changes() {
    std::lock_guard lk(lock_);
    return changes_;
  }
  int64_t LastPictureUs() {
    std::lock_guard lk(lock_);
    return lastUs_;
  }

 private:
  void Add(GstBuffer* buffer) {
    const int64_t now = g_get_monotonic_time();
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const bool white = map.size > 0 && map.data[0] > 128;  // the top-left luma of one-colour pictures
    gst_buffer_unmap(buffer, &map);
    std::lock_guard lk(lock_);
    if (known_ && white != white_) changes_.push_back({now, white});
    known_ = true;
    white_ = white;
    lastUs_ = now;
  }
  std::mutex lock_;
  bool known_ = false, white_ = false;
  int64_t lastUs_ = 0;
  std::vector<CShownChange> changes_;
};

TEST(FlipCameraTest, LogsEachFlipBeforeItsPictureAndNoOther) {
#if defined(__SANITIZE_THREAD__)
  // Nothing of ours runs here but the test's own few lines; GStreamer's
  // plugins and libavcodec, built without ThreadSanitizer, would only report
  // their own hand-overs.
  GTEST_SKIP() << "only GStreamer and the flip camera run here";
#endif
  gst_init(nullptr, nullptr);
  rtsptest::CRtspTestServer camera(TAVREL_FLIP_CAMERA);
  ASSERT_TRUE(camera.Start({"--size", "320x240", "--min-ms", "150", "--max-ms", "250", "--seed", "7"}));
  const std::string launch = "rtspsrc location=" + camera.Url("/flip") +
                             " latency=0 protocols=udp ! rtph264depay ! avdec_h264 max-threads=1 ! fakesink name=sink"
                             " signal-handoffs=true sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  CDecodedColours decoded;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_signal_connect(sink, "handoff", G_CALLBACK(CDecodedColours::OnHandoff), &decoded);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Eight flips, then time for the last one's picture.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (FlipsOf(camera.Lines()).size() < 8 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(400ms);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  const std::vector<CFlip> flips = FlipsOf(camera.Lines());
  ASSERT_GE(flips.size(), 8u);
  for (const CFlip& f : flips) EXPECT_EQ(f.client, 1);
  for (size_t i = 1; i < flips.size(); ++i) EXPECT_NE(flips[i].white, flips[i - 1].white) << i;
  // Flips whose pictures had time to come; changes from the first flip on.
  const int64_t last = decoded.LastPictureUs() - 100000;
  std::vector<CFlip> measured;
  for (const CFlip& f : flips)
    if (f.us <= last) measured.push_back(f);
  std::vector<CShownChange> changes;
  for (const CShownChange& c : decoded.Changes())
    if (c.us >= flips.front().us && c.us <= last) changes.push_back(c);
  const CFlipDelays delays = MatchFlips(measured, changes);
  EXPECT_EQ(delays.missed, 0);
  EXPECT_EQ(delays.ms.size(), measured.size());
  EXPECT_EQ(changes.size(), measured.size()) << "a change of colour that no FLIP line announced";
}

}  // namespace
