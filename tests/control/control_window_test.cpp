// The control in a real window on a private X server: window events reach
// the session exactly as a host's show, hide and destroy would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>

#include "app/camera/test_camera.h"
#include "control/module/video_control.h"
#include "tests/control/event_sink.h"
#include "tests/control/loopback_listener.h"
#include "tests/view/test_picture.h"
#include "tests/view/xvfb_display.h"

namespace {
// The fixture shares one Xvfb display across the whole suite. Each test gets a fresh control whose
// keystore lives in a temporary directory named after the process.
class ControlWindowTest : public ::testing::Test {
 protected:
  // If Xvfb fails to start, display_ stays null and SetUp skips every test.
  static void SetUpTestSuite() {
    display_ = new viewtest::CXvfbDisplay();
    if (!display_->Start()) {
      delete display_;
      display_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb is not available";
    // The process id in the name keeps concurrent runs from sharing a store.
    store_ = std::filesystem::temp_directory_path() / ("tavrel-win-" + std::to_string(::getpid()));
    control_ = new VideoControl(CKeyStore((store_ / "keystore").string()));
    // AddRef takes the test's reference to the control; TearDown releases it.
    control_->AddRef();
  }
  void TearDown() override {
    if (control_) control_->Release();
    // The whole store is removed, including any snapshot a test wrote there.
    std::filesystem::remove_all(store_);
  }
  std::string Caption() {
    BSTR s = nullptr;
    EXPECT_EQ(control_->get_Caption(&s), S_OK);
    std::string t = Utf8FromBstr(s);
    SysFreeString(s);
    return t;
  }
  // Five 10 ms passes of the control's message pump let queued window and session work run. The
  // open flag is ignored.
  void Pump() {
    BOOL open = 0;
    for (int i = 0; i < 5; ++i) control_->PumpMessages(10, &open);
  }

  static viewtest::CXvfbDisplay* display_;
  std::filesystem::path store_;
  VideoControl* control_ = nullptr;
};
viewtest::CXvfbDisplay* ControlWindowTest::display_ = nullptr;

TEST_F(ControlWindowTest, ShowHideAndDestroyDriveTheSession) {
  CLoopbackListener camera;
  CBstr title(u"control");
  ASSERT_EQ(control_->CreateControlWindow(0, 320, 240, title.Get()), S_OK);
  LONG hwnd = 0;
  ASSERT_EQ(control_->get_HWND(&hwnd), S_OK);
  EXPECT_NE(hwnd, 0);
  EXPECT_EQ(control_->CreateControlWindow(0, 320, 240, title.Get()), E_UNEXPECTED) << "one window per control";
  Pump();
  // The caption does not come from the title passed at creation.
  EXPECT_EQ(Caption(), "Video Control") << "shown on creation";

  CBstr url(Utf16FromUtf8("http://127.0.0.1:" + std::to_string(camera.Port()) + "/cam"));
  ASSERT_EQ(control_->put_URL(url.Get()), S_OK);
  // A non-empty request shows that the control connected to the listener.
  EXPECT_NE(camera.NextRequest(5000), "");
  Pump();
  EXPECT_TRUE(control_->SessionRunning());

  CBstr other(u"Front door");
  ASSERT_EQ(control_->put_Caption(other.Get()), S_OK);
  ASSERT_EQ(control_->ShowControlWindow(FALSE), S_OK);
  Pump();
  EXPECT_FALSE(control_->SessionRunning()) << "hiding stops the stream";
  ASSERT_EQ(control_->ShowControlWindow(TRUE), S_OK);
  Pump();
  EXPECT_FALSE(control_->SessionRunning()) << "showing does not restart it";
  // After hiding and showing, the caption reads "Video Control" again even though "Front door" was
  // set.
  EXPECT_EQ(Caption(), "Video Control");
  // No new request within 200 ms confirms that showing the window did not reconnect.
  EXPECT_EQ(camera.NextRequest(200), "");

  // Setting the URL again is what restarts the stream.
  ASSERT_EQ(control_->put_URL(url.Get()), S_OK);
  EXPECT_NE(camera.NextRequest(5000), "");
  Pump();
  ASSERT_EQ(control_->DestroyControlWindow(), S_OK);
  EXPECT_FALSE(control_->SessionRunning()) << "destroying the window stops the stream";
  // Destroying the window clears the handle but keeps the URL.
  ASSERT_EQ(control_->get_HWND(&hwnd), S_OK);
  EXPECT_EQ(hwnd, 0);
  BSTR s = nullptr;
  ASSERT_EQ(control_->get_URL(&s), S_OK);
  EXPECT_EQ(Utf8FromBstr(s), Utf8FromBstr(url.Get()));
  SysFreeString(s);
}

// The status reaches the screen on its own: nothing but its change asks for
// the paint that shows it.
TEST_F(ControlWindowTest, AStatusChangeRepaintsTheIdlePicture) {
  CTestCameraOptions o;
  // A camera that refuses with a long reason, so the status text is wide and wraps.
  o.refuse = "503 Service Unavailable Until Further Notice";
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  CBstr title(u"status");
  ASSERT_EQ(control_->CreateControlWindow(0, 320, 240, title.Get()), S_OK);
  // A black background means only the light status ink matches the colour being searched for.
  ASSERT_EQ(control_->put_BackColor(0x00000000), S_OK);
  Pump();
  const auto status = [&] {
    BSTR s = nullptr;
    control_->get_Status(&s);
    const std::string t = Utf8FromBstr(s);
    SysFreeString(s);
    return t;
  };
  // pumpUntil pumps in 10 ms steps, up to 400 of them (about 4 s), until the status matches. It
  // then pumps a little more so the paint for that status happens.
  const auto pumpUntil = [&](const std::string& text) {
    for (int i = 0; i < 400 && status() != text; ++i) {
      BOOL open = 0;
      control_->PumpMessages(10, &open);
    }
    Pump();
    return status();
  };
  LONG window = 0;
  control_->get_HWND(&window);
  // ImageMagick's import captures just this window from the Xvfb display as PPM.
  const auto screenshot = [&] {
    return viewtest::ReadPpmFrom("import -display " + display_->Name() + " -window " + std::to_string(window) +
                                 " -depth 8 ppm:- 2>/dev/null");
  };
  const viewtest::Rgb ink{220, 220, 200};
  CBstr url(Utf16FromUtf8(camera.Url()));
  ASSERT_EQ(control_->put_URL(url.Get()), S_OK);
  const std::string reason = "503 Service Unavailable Until Further Notice, retrying in ";
  // The status counts down the reconnect pause, so "1 s" and later "2 s" are distinct texts.
  ASSERT_EQ(pumpUntil(reason + "1 s"), reason + "1 s");
  const viewtest::Picture first = screenshot();
  ASSERT_EQ(first.width, 320);
  // The long refusal text reaches far left of where "connecting" would,
  // under the caption; the pause goes on a line of its own.
  EXPECT_GT(first.CountNear(ink, 40, 5, 124, 90, 150), 10);
  EXPECT_GT(first.CountNear(ink, 40, 100, 150, 220, 170), 10);
  EXPECT_EQ(first.CountNear(ink, 40, 0, 0, 320, 100), 0);

  // A status showing the 2 s pause is awaited next.
  ASSERT_EQ(pumpUntil(reason + "2 s"), reason + "2 s");
  const viewtest::Picture second = screenshot();
  int changed = 0;
  for (int y = 124; y < 175; ++y)
    for (int x = 0; x < 320; ++x) changed += !(first.At(x, y) == second.At(x, y));
  EXPECT_GT(changed, 5) << "the new pause is on the screen";
  ASSERT_EQ(control_->DestroyControlWindow(), S_OK);
}

TEST_F(ControlWindowTest, QuitEndsTheMessageLoopFromAnotherThread) {
  CBstr title(u"loop");
  ASSERT_EQ(control_->CreateControlWindow(0, 160, 120, title.Get()), S_OK);
  std::thread quitter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    control_->QuitMessageLoop();
  });
  // QuitMessageLoop runs on another thread after 100 ms and must end this blocking loop, which
  // returns S_OK.
  EXPECT_EQ(control_->RunMessageLoop(), S_OK);
  quitter.join();
  EXPECT_EQ(control_->DestroyControlWindow(), S_OK);
}

// A host that runs the control's own loop hears of events while it waits:
// the loop wakes for them and fires them on its thread.
TEST_F(ControlWindowTest, EventsArriveInsideTheMessageLoop) {
  CTestCameraOptions o;
  o.width = 96;
  o.height = 64;
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  eventtest::CSinkRef sink;
  // The first size event ends the loop from inside the sink.
  sink->onEvent = [this](const eventtest::CRecordingSink::CEvent& e) {
    if (e.id == DISPID_PICTURESIZECHANGED) control_->QuitMessageLoop();
  };
  // The sink is advised before the window and URL exist, so even the first status event is
  // recorded.
  eventtest::Advise(control_, sink.sink);
  CBstr title(u"events");
  ASSERT_EQ(control_->CreateControlWindow(0, 320, 240, title.Get()), S_OK);
  CBstr url(Utf16FromUtf8(camera.Url()));
  ASSERT_EQ(control_->put_URL(url.Get()), S_OK);
  std::atomic<bool> ended{false}, timedOut{false};
  // The watchdog waits at most 200 × 50 ms = 10 s and then quits the loop itself, so a lost event
  // cannot hang the test. timedOut records that this happened.
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ended) {
      timedOut = true;
      control_->QuitMessageLoop();
    }
  });
  EXPECT_EQ(control_->RunMessageLoop(), S_OK);
  ended = true;
  watchdog.join();
  const auto events = sink->Events();
  EXPECT_FALSE(timedOut) << "no size event within 10 s";
  ASSERT_FALSE(events.empty());
  // The first event fired is the connecting status.
  EXPECT_EQ(eventtest::Describe(events.front()), "status connecting");
  // Every event must have been fired on the thread that ran the loop.
  for (const auto& e : events) EXPECT_EQ(e.thread, std::this_thread::get_id()) << eventtest::Describe(e);
  ASSERT_EQ(control_->DestroyControlWindow(), S_OK);
}

// A small window decodes small pictures, yet everything that speaks of the
// picture's size speaks of the camera's, and a snapshot has its full size.
TEST_F(ControlWindowTest, ASmallWindowStillReportsAndSnapsTheCamerasSize) {
  CTestCameraOptions o;
  o.width = 640;
  o.height = 480;
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  eventtest::CSinkRef sink;
  eventtest::Advise(control_, sink.sink);
  CBstr title(u"tile");
  // The window is 160x120, a quarter of the camera's 640x480 in each dimension.
  ASSERT_EQ(control_->CreateControlWindow(0, 160, 120, title.Get()), S_OK);
  CBstr url(Utf16FromUtf8(camera.Url()));
  ASSERT_EQ(control_->put_URL(url.Get()), S_OK);
  // Pictures decoded after the first paints are the small ones.
  const int32_t painted = [&] {
    // Pumping continues for up to 500 rounds until five pictures have been painted.
    for (int i = 0; i < 500 && control_->PicturesPainted() < 5; ++i) Pump();
    return control_->PicturesPainted();
  }();
  ASSERT_GE(painted, 5);
  // The drawn size follows the window, not the camera.
  EXPECT_EQ(control_->DrawnSize(), (CDrawnSize{160, 120}));

  // The current picture is still the camera's full size and is not marked Reduced.
  const CDecodedImagePtr picture = control_->CurrentPicture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);
  EXPECT_EQ(picture->height, 480);
  EXPECT_FALSE(picture->Reduced());
  const COverlayInput overlay = control_->ReadOverlay();
  EXPECT_EQ(overlay.width, 640);
  EXPECT_EQ(overlay.height, 480);
  std::vector<std::string> sizes;
  for (const auto& e : sink->Events())
    if (e.id == DISPID_PICTURESIZECHANGED) sizes.push_back(eventtest::Describe(e));
  EXPECT_EQ(sizes, std::vector<std::string>{"size 640x480"}) << "one size, the camera's, however it is decoded";

  // The directory is created because the snapshot is written into the store.
  std::filesystem::create_directories(store_);
  const std::string png = (store_ / "tile.png").string();
  CBstr path(Utf16FromUtf8(png));
  ASSERT_EQ(control_->Snapshot(path.Get()), S_OK);
  // The PNG header's width and height, big-endian at bytes 16 and 20.
  std::ifstream in(png, std::ios::binary);
  std::vector<unsigned char> head(24);
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(head.data()), 24));
  // be32 joins four bytes most significant first; for example, 00 00 02 80 gives 640.
  const auto be32 = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  EXPECT_EQ(be32(16), 640);
  EXPECT_EQ(be32(20), 480);
  ASSERT_EQ(control_->DestroyControlWindow(), S_OK);
}
}  // namespace
