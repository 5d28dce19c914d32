// What a host asks of the control beyond the live picture: Snapshot of
// real HTTP and RTSP cameras, read back with ffmpeg, and the events a
// host's sink receives, in order and on the control's thread.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/test_camera.h"
#include "control/module/video_control.h"
#include "rtsp_test_server.h"
#include "tests/control/event_sink.h"

namespace {
using namespace std::chrono_literals;
using namespace eventtest;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAVREL_MUTE", "1", 1);
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrel-host-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "pictures");
  }
  void TearDown() override {
    for (auto* c : controls_) c->Release();
    std::filesystem::remove_all(dir_);
  }
  VideoControl* Make() {
    auto* c = new VideoControl(CKeyStore((dir_ / "keystore").string()));
    c->AddRef();
    controls_.push_back(c);
    return c;
  }
  std::string Picture(const std::string& name) const { return (dir_ / "pictures" / name).string(); }
  std::vector<std::string> PictureFolder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "pictures")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
  std::vector<VideoControl*> controls_;
};

HRESULT Snap(VideoControl* c, const std::string& path) {
  CBstr p(Utf16FromUtf8(path));
  return c->Snapshot(p.Get());
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The file as ffmpeg decodes it: rows of blue-green-red without padding.
std::vector<uint8_t> DecodeWithFfmpeg(const std::string& file, int* width, int* height) {
  std::vector<uint8_t> out;
  const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                            file + "' 2>/dev/null";
  FILE* p = popen(probe.c_str(), "r");
  if (!p) return out;
  if (std::fscanf(p, "%d,%d", width, height) != 2) *width = *height = 0;
  pclose(p);
  FILE* d = popen(("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt bgr24 - 2>/dev/null").c_str(), "r");
  if (!d) return out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, d)) > 0) out.insert(out.end(), buffer, buffer + n);
  pclose(d);
  return out;
}

// Mean absolute difference per byte; -1 when the sizes differ.
double Difference(const CDecodedImage& picture, const std::vector<uint8_t>& rows, int width, int height) {
  if (width != picture.width || height != picture.height || rows.size() != size_t(width) * height * 3) return -1;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = picture.pixels + size_t(y) * picture.pitch;
    const uint8_t* b = rows.data() + size_t(y) * width * 3;
    for (int x = 0; x < width * 3; ++x) sum += std::abs(int(a[x]) - int(b[x]));
  }
  return sum / (double(width) * height * 3);
}

// ---- Snapshot

// Each kind of camera: the picture is frozen (the camera stops sending),
// then the PNG must hold exactly the decoded picture and the JPEG nearly,
// at the camera's size, whatever the overlay would draw.
TEST_F(HostTest, SnapshotHoldsTheDecodedPictureOfEachKindOfCamera) {
  rtsptest::CRtspTestServer server;
  ASSERT_TRUE(server.Start()) << "the RTSP test server did not start";
  struct Case {
    const char* name;
    std::vector<EPartKind> mix;  // empty: RTSP H.264
    int width, height;
  };
  const Case cases[] = {
      {"HTTP MJPEG", {EPartKind::Jpeg}, 176, 144},
      {"HTTP raw I420", {EPartKind::I420}, 160, 120},
      {"RTSP H.264", {}, 320, 240},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CTestCameraOptions o;
    o.width = k.width;
    o.height = k.height;
    o.mix = k.mix;
    CTestCamera camera(o);
    if (!k.mix.empty()) {
      ASSERT_TRUE(camera.Start());
    }
    VideoControl* c = Make();
    EXPECT_EQ(Snap(c, Picture("early.png")), E_FAIL) << "no session, no picture";
    CBstr url(Utf16FromUtf8(k.mix.empty() ? server.Url("/h264_pcmu") : camera.Url()));
    ASSERT_EQ(c->put_URL(url.Get()), S_OK);
    LONG images = 0;
    ASSERT_TRUE(WaitFor([&] { return c->GetImagesReceived(&images) == S_OK && images >= 3; }, 15s));
    if (k.mix.empty())
      server.Freeze();
    else
      camera.Stop();
    // The last picture in flight is decoded; then nothing changes.
    CDecodedImagePtr before;
    ASSERT_TRUE(WaitFor(
        [&] {
          const CDecodedImagePtr now = c->CurrentPicture();
          const bool settled = now && now == before;
          before = now;
          return settled;
        },
        5s));
    for (const char* name : {"shot.png", "shot.JPG", "shot.jpeg"}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(Snap(c, Picture(name)), S_OK);
      int w = 0, h = 0;
      const std::vector<uint8_t> rows = DecodeWithFfmpeg(Picture(name), &w, &h);
      EXPECT_EQ(w, k.width);
      EXPECT_EQ(h, k.height);
      const double diff = Difference(*before, rows, w, h);
      if (std::string(name).ends_with(".png"))
        EXPECT_EQ(diff, 0.0) << "PNG is lossless";
      else
        EXPECT_TRUE(diff >= 0 && diff < 2.0) << diff;
    }
    EXPECT_EQ(c->CurrentPicture(), before) << "the picture moved on while it was written";
    if (k.mix.empty()) server.Thaw();
    EXPECT_EQ(c->put_URL(nullptr), S_OK);
    EXPECT_EQ(Snap(c, Picture("after.png")), E_FAIL) << "the session's picture goes with it";
    std::filesystem::remove(Picture("shot.png"));
    std::filesystem::remove(Picture("shot.JPG"));
    std::filesystem::remove(Picture("shot.jpeg"));
    EXPECT_EQ(PictureFolder(), std::vector<std::string>{}) << "no temporary file left";
  }
}

TEST_F(HostTest, SnapshotRefusesOtherNamesAndNeverLeavesAPartialFile) {
  CTestCameraOptions o;
  o.width = 320;
  o.height = 240;
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  VideoControl* c = Make();
  CBstr url(Utf16FromUtf8(camera.Url()));
  ASSERT_EQ(c->put_URL(url.Get()), S_OK);

  // Before the first picture: the file type is checked first, then the picture.
  EXPECT_EQ(Snap(c, Picture("x.bmp")), E_INVALIDARG);
  ASSERT_TRUE(WaitFor([&] { return c->CurrentPicture() != nullptr; }, 10s));

  for (const std::string name : {"x.bmp", "x", "x.png.tmp", ".png", "x.jp", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Snap(c, name.empty() ? "" : Picture(name)), E_INVALIDARG);
  }
  EXPECT_EQ(c->Snapshot(nullptr), E_INVALIDARG);
  EXPECT_EQ(PictureFolder(), std::vector<std::string>{});

  // A good snapshot, then failures over and beside it.
  ASSERT_EQ(Snap(c, Picture("keep.png")), S_OK);
  const auto keptSize = std::filesystem::file_size(Picture("keep.png"));
  std::filesystem::create_directory(Picture("taken.png"));
  EXPECT_EQ(Snap(c, Picture("taken.png")), E_FAIL) << "a folder of that name";
  EXPECT_EQ(Snap(c, (dir_ / "missing" / "x.png").string()), E_FAIL);

  // The disk fills up in the middle of the file.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const HRESULT full = Snap(c, Picture("keep.png"));
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(full, E_FAIL);
  EXPECT_EQ(std::filesystem::file_size(Picture("keep.png")), keptSize) << "the old file stays whole";
  EXPECT_EQ(PictureFolder(), (std::vector<std::string>{"keep.png", "taken.png"})) << "no partial file";
  int w = 0, h = 0;
  EXPECT_EQ(DecodeWithFfmpeg(Picture("keep.png"), &w, &h).size(), 320u * 240 * 3);
  EXPECT_EQ(c->put_URL(nullptr), S_OK);
}

// ---- Events

// A host's loop without a window: pumps until the condition holds.
bool PumpUntil(VideoControl* c, const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    BOOL open = 0;
    c->PumpMessages(20, &open);
  }
  return true;
}

// Whether `wanted` occurs in `seen` in this order (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const auto& s : seen)
    if (next < wanted.size() && s == wanted[next]) ++next;
  if (next == wanted.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const auto& s : seen) all += "\n  " + s;
  return ::testing::AssertionFailure() << "missing \"" << wanted[next] << "\" in order; seen:" << all;
}

// A refusal, a connect, a lost camera and its return with another picture
// size: the status texts and sizes reach the sink in order, each once, on
// the thread that pumps the control, never on a receiver or the decoder.
TEST_F(HostTest, EventsReachTheSinkInOrderOnTheControlsThread) {
  CTestCameraOptions refusing;
  refusing.refuse = "503";
  CTestCamera busy(refusing);
  ASSERT_TRUE(busy.Start());
  CTestCameraOptions small;
  small.width = 160;
  small.height = 120;
  auto camera = std::make_unique<CTestCamera>(small);
  ASSERT_TRUE(camera->Start());
  const uint16_t port = camera->Port();

  VideoControl* c = Make();
  CSinkRef sink;
  const DWORD cookie = Advise(c, sink.sink);
  const auto seen = [&] {
    std::vector<std::string> out;
    for (const auto& e : sink->Events()) out.push_back(Describe(e));
    return out;
  };
  const auto saw = [&](const std::string& what) {
    const auto all = seen();
    return std::find(all.begin(), all.end(), what) != all.end();
  };

  CBstr refusedUrl(Utf16FromUtf8("http://user:Secr3t@127.0.0.1:" + std::to_string(busy.Port()) + "/v"));
  ASSERT_EQ(c->put_URL(refusedUrl.Get()), S_OK);
  ASSERT_TRUE(PumpUntil(c, [&] { return saw("status 503 Service Unavailable, retrying in 1 s"); }, 10s));
  CBstr liveUrl(Utf16FromUtf8(camera->Url()));
  ASSERT_EQ(c->put_URL(liveUrl.Get()), S_OK);
  const auto lastStatus = [&] {
    const auto all = seen();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->starts_with("status ")) return *it;
    return std::string();
  };
  // The first picture and "playing" come from different threads, in either order.
  ASSERT_TRUE(PumpUntil(c, [&] { return saw("size 160x120") && lastStatus() == "status playing"; }, 10s));
  camera->Stop();
  ASSERT_TRUE(PumpUntil(c, [&] { return lastStatus().starts_with("status connection "); }, 10s));
  CTestCameraOptions large;
  large.port = port;
  large.width = 320;
  large.height = 240;
  camera = std::make_unique<CTestCamera>(large);
  ASSERT_TRUE(camera->Start());
  ASSERT_TRUE(PumpUntil(c, [&] { return saw("size 320x240") && lastStatus() == "status playing"; }, 15s));
  ASSERT_EQ(c->put_URL(nullptr), S_OK);
  ASSERT_TRUE(PumpUntil(c, [&] { return seen().back() == "status "; }, 5s));

  const auto all = seen();
  EXPECT_TRUE(InOrder(all, {"status connecting", "status 503 Service Unavailable, retrying in 1 s", "status ",
                            "status connecting", "size 160x120", "status connecting", "size 320x240", "status "}));
  EXPECT_TRUE(InOrder(all, {"status connecting", "status 503 Service Unavailable, retrying in 1 s", "status ",
                            "status connecting", "status playing", "status connecting", "status playing",
                            "status "}));
  // The size comes once per size; a status only when it changed.
  EXPECT_EQ(std::count(all.begin(), all.end(), "size 160x120"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "size 320x240"), 1);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i], all[i - 1]) << "repeated at " << i;
  for (const auto& e : sink->Events()) {
    EXPECT_EQ(e.thread, std::this_thread::get_id()) << Describe(e);
    EXPECT_EQ(e.text.find("Secr3t"), std::string::npos);
  }

  // Unadvised: nothing more arrives.
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(c->FindConnectionPoint(DIID__ITavrelVideoControlEvents, &point), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point->Release();
  const size_t before = sink->Events().size();
  ASSERT_EQ(c->put_URL(liveUrl.Get()), S_OK);
  ASSERT_TRUE(PumpUntil(c, [&] { return c->CurrentPicture() != nullptr; }, 10s));
  BOOL open = 0;
  c->PumpMessages(50, &open);
  EXPECT_EQ(sink->Events().size(), before);
  EXPECT_EQ(c->put_URL(nullptr), S_OK);
}

// A recording that ends on the recorder's thread is told on the control's.
TEST_F(HostTest, RecordingStoppedComesOnTheControlsThreadWhoeverNoticedIt) {
  VideoControl* c = Make();
  CSinkRef sink;
  Advise(c, sink.sink);
  std::thread recorder([c] {
    c->OnRecordingStopped("disk full");
    c->OnRecordingStopped("");
  });
  recorder.join();
  EXPECT_TRUE(sink->Events().empty()) << "nothing before the host pumps";
  ASSERT_TRUE(PumpUntil(c, [&] { return sink->Events().size() >= 2; }, 5s));
  const auto events = sink->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(Describe(events[0]), "recording stopped disk full");
  EXPECT_EQ(Describe(events[1]), "recording stopped ");
  for (const auto& e : events) EXPECT_EQ(e.thread, std::this_thread::get_id());
}
}  // namespace
