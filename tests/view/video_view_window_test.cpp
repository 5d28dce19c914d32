/*
 * Checks CVideoView in a real window on a private Xvfb server started once for the suite.
 * Screenshots come through ImageMagick's import, input is faked with XTest, and events are handled
 * through PumpEvents. The tests cover idle and picture screens, fitting and zoom with scroll bars,
 * and keys, wheel, drag and bar clicks. They also cover show, hide and destroy notices to
 * TestControl, embedding in a host window, coalesced repaints, the drawn size reported to the
 * channel, paint events taken by another loop, overlay refresh, quitting from another thread, and
 * running without a display.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_picture.h"
#include "view_fixture.h"
#include "xvfb_display.h"

#include <SDL.h>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace viewtest;

namespace {

CXvfbDisplay* g_display = nullptr;

class ViewWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One Xvfb server serves every test in the suite and is deleted in TearDownTestSuite.
    g_display = new CXvfbDisplay;
    ASSERT_TRUE(g_display->Start()) << "Xvfb did not start";
  }
  static void TearDownTestSuite() {
    delete g_display;
    g_display = nullptr;
  }
  void SetUp() override {
    // Opens a separate Xlib connection to the display named by DISPLAY, used for screenshots, fake
    // input and host windows.
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    // The view's window is destroyed first, before the connection used to watch it is closed.
    view.DestroyWindow();
    if (x_) XCloseDisplay(x_);
  }

  // Handles events for a while so that pending paints reach the screen.
  void Pump(int ms = 300) {
    // Runs PumpEvents in 10 ms slices until the time is up, whether or not any events come.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) view.PumpEvents(10);
  }
  Picture Screenshot(uint64_t window) {
    // XSync makes the server finish this connection's requests before import grabs the window.
    XSync(x_, False);
    return ReadPpmFrom("import -display " + g_display->Name() + " -window " + std::to_string(window) +
                       " -depth 8 ppm:- 2>/dev/null");
  }
  // Screen position of a point of the view's window.
  void ToRoot(int x, int y, int* rx, int* ry) {
    // XTest moves the pointer in root coordinates, so window points are translated first.
    Window child;
    XTranslateCoordinates(x_, static_cast<Window>(view.WindowHandle()), DefaultRootWindow(x_), x, y, rx, ry, &child);
  }
  void MoveMouse(int x, int y) {
    int rx, ry;
    ToRoot(x, y, &rx, &ry);
    // Screen -1 is the pointer's current screen. The pump lets the view handle the motion before
    // the next step runs.
    XTestFakeMotionEvent(x_, -1, rx, ry, CurrentTime);
    XSync(x_, False);
    Pump(60);
  }
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(x_, button, down, CurrentTime);
    XSync(x_, False);
    Pump(60);
  }
  void Click(unsigned button) {
    Button(button, true);
    Button(button, false);
  }
  void Key(KeySym sym) {
    // Keys go to the focused window, so the view gets the focus first; a press and a release make
    // one keystroke.
    XSetInputFocus(x_, static_cast<Window>(view.WindowHandle()), RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(x_, sym);
    XTestFakeKeyEvent(x_, code, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, False, CurrentTime);
    XSync(x_, False);
    Pump(80);
  }

  Display* x_ = nullptr;
  TestControl control;
  CVideoView view{&control, &control};
};

constexpr Rgb kIdleText{220, 220, 200};
// The colour of the scroll bars' track, used to find where the bars are drawn.
constexpr Rgb kBarTrack{224, 224, 224};

TEST_F(ViewWindow, IdlePictureOnTheScreen) {
  view.SetBackColor(0x00402010);
  view.SetCaption("Video Control");
  ASSERT_TRUE(view.CreateWindow(0, 320, 240, "view test"));
  ASSERT_NE(view.WindowHandle(), 0u);
  Pump();
  const Picture p = Screenshot(view.WindowHandle());
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 240);
  const Rgb back{0x10, 0x20, 0x40};
  EXPECT_EQ(p.At(2, 2), back);
  EXPECT_EQ(p.At(317, 237), back);
  EXPECT_GT(p.CountNear(kIdleText, 40, 110, 105, 210, 123), 20);
  EXPECT_GT(p.CountNear(kIdleText, 40, 10, 212, 90, 231), 20);
  EXPECT_EQ(p.CountNear(kIdleText, 40, 0, 0, 320, 100), 0);
}

TEST_F(ViewWindow, PictureFittedThenZoomedWithScrollBars) {
  ASSERT_TRUE(view.CreateWindow(0, 320, 240, "view test"));
  view.SetSessionActive(true);
  // The picture comes from another thread, as it would from the decoder.
  std::thread([this] { view.OnNewImage(QuadrantImage(640, 480)); }).join();
  Pump();
  Picture p = Screenshot(view.WindowHandle());
  ASSERT_EQ(p.width, 320);
  // Fitted to 320 x 240, each quadrant's centre lies at a quarter and three quarters of the width
  // and height, and no bar track shows.
  EXPECT_EQ(p.At(80, 60), kRed);
  EXPECT_EQ(p.At(240, 60), kGreen);
  EXPECT_EQ(p.At(80, 180), kBlue);
  EXPECT_EQ(p.At(240, 180), kWhite);
  EXPECT_EQ(p.Count(kBarTrack, 0, 0, 320, 240), 0);

  view.SetFit(false);
  view.SetSlideX(0);
  view.SetSlideY(0);
  Pump();
  p = Screenshot(view.WindowHandle());
  // Both bars shown: the picture's top-left quarter fills the 304 x 224 client.
  EXPECT_EQ(p.Count(kRed, 0, 0, 304, 224), 304 * 224);
  // Track pixels in the 16-pixel column right of the client, and in the row below it, show that
  // both bars are drawn.
  EXPECT_GT(p.Count(kBarTrack, 305, 0, 320, 224), 100);
  EXPECT_GT(p.Count(kBarTrack, 0, 225, 304, 240), 100);

  view.SetSlideX(1);
  view.SetSlideY(1);
  Pump();
  p = Screenshot(view.WindowHandle());
  EXPECT_EQ(p.Count(kWhite, 0, 0, 304, 224), 304 * 224);
}

TEST_F(ViewWindow, KeysWheelDragAndBarsReachTheView) {
  ASSERT_TRUE(view.CreateWindow(0, 320, 240, "view test"));
  view.SetSessionActive(true);
  view.OnNewImage(QuadrantImage(640, 480));
  view.SetFit(false);
  Pump();

  Key(XK_KP_Add);
  // One keypad plus gives step 1, which is 1.41. Two minus presses go to step -1, which is 1 /
  // 1.41, and the last plus returns to step 0.
  EXPECT_DOUBLE_EQ(view.ZoomFactor(), 1.41);
  Key(XK_KP_Subtract);
  Key(XK_KP_Subtract);
  EXPECT_NEAR(view.ZoomFactor(), 1 / 1.41, 1e-12);
  Key(XK_KP_Add);

  MoveMouse(150, 100);
  Click(4);  // wheel away from the user: one step up
  EXPECT_DOUBLE_EQ(view.ZoomFactor(), 1.41);
  // Button 5 is the wheel turned towards the user: one step down, back to 1.0.
  Click(5);
  EXPECT_DOUBLE_EQ(view.ZoomFactor(), 1.0);
  Pump();

  // Drag to the left: the picture follows, so the view moves right.
  const double before = view.SlideX();
  Button(1, true);
  MoveMouse(140, 100);
  MoveMouse(100, 100);
  Button(1, false);
  // A drag to the left raises the slide, because the picture follows the mouse.
  EXPECT_GT(view.SlideX(), before);

  // Left arrow of the horizontal bar: one page towards the left edge.
  Pump();
  view.SetSlideX(1);
  Pump();
  // The point (4, 232) lies in the left arrow of the horizontal bar, which fills the rows below
  // the 224-pixel-high client.
  MoveMouse(4, 232);
  Click(1);
  EXPECT_LT(view.SlideX(), 1.0);
  // Past the thumb on the track: straight to the right end.
  MoveMouse(290, 232);
  Click(1);
  // From near the end, a page to the right clamps at exactly 1.0.
  EXPECT_DOUBLE_EQ(view.SlideX(), 1.0);

  view.SetFit(true);  // zoom and panning off: input is swallowed
  Pump();
  Key(XK_KP_Add);
  // With fitting on, a zoom key changes nothing.
  EXPECT_DOUBLE_EQ(view.ZoomFactor(), 1.0);
}

TEST_F(ViewWindow, PanningCursorAgainAfterTheWindowWasRemade) {
  // The window is made, panned over with the hand cursor, switched to fitting and destroyed, twice
  // over. The second round, with a fresh window, must run like the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(view.CreateWindow(0, 200, 150, "view test"));
    view.SetSessionActive(true);
    view.OnNewImage(QuadrantImage(800, 600));
    view.SetFit(false);
    Pump(100);
    MoveMouse(50, 50);  // hand cursor over a picture larger than the window
    MoveMouse(60, 50);
    view.SetFit(true);
    MoveMouse(70, 50);
    view.DestroyWindow();
  }
}

TEST_F(ViewWindow, NotificationsOfShowHideAndDestroy) {
  ASSERT_TRUE(view.CreateWindow(0, 200, 100, "view test"));
  // A second Show(false) sends no second hide; only changes are reported.
  view.Show(false);
  view.Show(false);
  view.Show(true);
  view.DestroyWindow();
  EXPECT_EQ(view.WindowHandle(), 0u);
  EXPECT_EQ(control.Events(), (std::vector<std::string>{"show", "hide", "show", "destroy"}));
  // With no window PumpEvents returns false, and a second DestroyWindow reports nothing.
  EXPECT_FALSE(view.PumpEvents(0));
  view.DestroyWindow();
  EXPECT_EQ(control.Events().size(), 4u);

  // Destroying the view itself does not call back into a dying owner.
  TestControl other;
  {
    // The view goes out of scope with its window still open, and TestControl sees the show but no
    // destroy.
    CVideoView shortLived(&other, &other);
    ASSERT_TRUE(shortLived.CreateWindow(0, 50, 50, ""));
  }
  EXPECT_EQ(other.Events(), std::vector<std::string>{"show"});
}

TEST_F(ViewWindow, InsideAHostWindowAndFollowingItsSize) {
  // An X window made outside the view, passed to CreateWindow as the parent.
  const Window host = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 300, 200, 0, 0, 0);
  XMapWindow(x_, host);
  XSync(x_, False);
  view.SetBackColor(0x000000FF);
  // The requested 100 x 100 is ignored: the view takes the host's whole 300 x 200 and follows its
  // later resizes.
  ASSERT_TRUE(view.CreateWindow(host, 100, 100, ""));
  Pump();
  const auto own = static_cast<Window>(view.WindowHandle());
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(x_, own, &root, &parent, &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(parent, host);
  XWindowAttributes attrs;
  XGetWindowAttributes(x_, own, &attrs);
  EXPECT_EQ(attrs.width, 300);
  EXPECT_EQ(attrs.height, 200);

  XResizeWindow(x_, host, 420, 260);
  XSync(x_, False);
  Pump();
  XGetWindowAttributes(x_, own, &attrs);
  EXPECT_EQ(attrs.width, 420);
  EXPECT_EQ(attrs.height, 260);
  const Picture p = Screenshot(host);
  ASSERT_EQ(p.width, 420);
  // 0x000000FF has red in the low byte, so the view's back colour fills the host out to its new
  // bottom-right corner.
  EXPECT_EQ(p.At(410, 250), kRed);
  view.DestroyWindow();
  XDestroyWindow(x_, host);
  XSync(x_, False);

  // A handle that is no window fails the creation, nothing more.
  EXPECT_FALSE(view.CreateWindow(host, 100, 100, ""));
  EXPECT_EQ(view.WindowHandle(), 0u);
  // The view stays usable afterwards, and a top-level window can still be made.
  EXPECT_TRUE(view.CreateWindow(0, 100, 100, ""));
}

TEST_F(ViewWindow, LastPictureFromABusyWorkerIsShown) {
  ASSERT_TRUE(view.CreateWindow(0, 160, 120, "view test"));
  view.SetSessionActive(true);
  std::atomic<bool> done{false};
  // The worker sends 301 pictures as fast as it can while the main thread pumps. Every one must be
  // counted, fewer paints must be made, and the last one, blue, must be on screen.
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i) view.OnNewImage(SolidImage(80, 60, i % 2 ? kGreen : kRed));
    view.OnNewImage(SolidImage(80, 60, kBlue));
    done = true;
  });
  while (!done) view.PumpEvents(5);
  worker.join();
  Pump(200);
  EXPECT_EQ(view.ImagesReceived(), 301);
  EXPECT_LT(control.paints.load(), 301);  // invalidations were coalesced
  const Picture p = Screenshot(view.WindowHandle());
  EXPECT_EQ(p.Count(kBlue, 0, 0, 160, 120), 160 * 120);
}

TEST_F(ViewWindow, RepaintsWithoutANewPictureShowItButDoNotCountIt) {
  ASSERT_TRUE(view.CreateWindow(0, 160, 120, "view test"));
  view.SetSessionActive(true);
  view.OnNewImage(SolidImage(80, 60, kRed));
  Pump(200);
  // A paint of a new picture counts once. The two Paint calls after it draw the same picture again
  // without adding to the count.
  EXPECT_EQ(view.PicturesPainted(), 1);
  view.Paint();
  view.Paint();
  EXPECT_EQ(view.PicturesPainted(), 1);
  EXPECT_EQ(Screenshot(view.WindowHandle()).Count(kRed, 0, 0, 160, 120), 160 * 120);
  view.OnNewImage(SolidImage(80, 60, kGreen));
  Pump(200);
  EXPECT_EQ(view.PicturesPainted(), 2);
  EXPECT_EQ(Screenshot(view.WindowHandle()).Count(kGreen, 0, 0, 160, 120), 160 * 120);
}

// The view tells the video channel the size it draws the whole picture at,
// from its paints; a picture whose pixels were reduced for that size is
// placed, zoomed and scrolled by the camera's size.
TEST_F(ViewWindow, DrawnSizeFollowsFitAndZoomAndReducedPicturesKeepTheCamerasSize) {
  EXPECT_TRUE(view.DrawnSize().FullSize()) << "nothing known before the first paint";
  ASSERT_TRUE(view.CreateWindow(0, 320, 240, "view test"));
  view.SetSessionActive(true);
  view.OnNewImage(QuadrantImage(1280, 960));
  Pump();
  // Fitted, the 1280 x 960 picture is drawn at the window's 320 x 240.
  EXPECT_EQ(view.DrawnSize(), (CDrawnSize{320, 240}));

  // The same camera's picture as the channel then sends it: 320 x 240 pixels.
  struct CReduced {
    CDecodedImage image;
    // pixels keeps the buffer alive. image copies its fields and names the camera's 1280 x 960 as
    // the picture size.
    CDecodedImagePtr pixels;
  };
  auto reduced = std::make_shared<CReduced>();
  reduced->pixels = QuadrantImage(320, 240);
  reduced->image = *reduced->pixels;
  reduced->image.pictureWidth = 1280;
  reduced->image.pictureHeight = 960;
  // The aliasing constructor shares ownership of the whole CReduced while pointing at its image.
  // The pixels therefore live as long as the view holds the pointer.
  view.OnNewImage(CDecodedImagePtr(reduced, &reduced->image));
  Pump();
  Picture p = Screenshot(view.WindowHandle());
  // Placed by the camera's size and fitted, the 320 x 240 pixels still fill the window with each
  // quadrant in place.
  EXPECT_EQ(p.Count(kRed, 0, 0, 160, 120), 160 * 120);
  EXPECT_EQ(p.Count(kWhite, 160, 120, 320, 240), 160 * 120);
  EXPECT_EQ(view.DrawnSize(), (CDrawnSize{320, 240}));

  // Unscaled, the camera's picture is four times the window: scroll bars,
  // and full-size pictures wanted.
  view.SetFit(false);
  view.SetSlideX(0);
  view.SetSlideY(0);
  Pump();
  p = Screenshot(view.WindowHandle());
  EXPECT_GT(p.Count(kBarTrack, 305, 0, 320, 224), 100) << "scroll bars for the camera's size";
  EXPECT_TRUE(view.DrawnSize().FullSize());
  EXPECT_EQ(p.Count(kRed, 0, 0, 304, 224), 304 * 224) << "the top-left of the camera's picture";

  view.SetZoomFactor(0.5);  // step -1 (rounded toward 0): 0.709220
  Pump();
  // At 0.709220 the camera's size becomes 1280 x 0.709220 = 907.8 and 960 x 0.709220 = 680.9,
  // rounded to 908 x 681.
  EXPECT_EQ(view.DrawnSize(), (CDrawnSize{908, 681}));

  view.ResetImage();
  EXPECT_TRUE(view.DrawnSize().FullSize()) << "a new session starts at full size";
}

// A host that runs an SDL event loop of its own may take the view's paint
// events off the queue: the next picture and the next pump still paint.
TEST_F(ViewWindow, PaintEventsTakenByAHostsLoopAreNotLost) {
  ASSERT_TRUE(view.CreateWindow(0, 160, 120, "view test"));
  view.SetSessionActive(true);
  Pump(200);
  view.OnNewImage(SolidImage(80, 60, kRed));
  // SDL_FlushEvents drops the user events the view posted, just as a host's loop would take them.
  SDL_FlushEvents(SDL_USEREVENT, SDL_LASTEVENT);  // the host's loop took it
  view.OnNewImage(SolidImage(80, 60, kBlue));
  // The next picture posts a fresh event, so exactly one is waiting.
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_LASTEVENT), 1) << "posted again";
  Pump(200);
  EXPECT_EQ(Screenshot(view.WindowHandle()).Count(kBlue, 0, 0, 160, 120), 160 * 120);

  view.OnNewImage(SolidImage(80, 60, kGreen));
  SDL_FlushEvents(SDL_USEREVENT, SDL_LASTEVENT);  // and no picture after it
  // No later picture posts an event, yet the pump still paints the green one.
  Pump(200);
  EXPECT_EQ(Screenshot(view.WindowHandle()).Count(kGreen, 0, 0, 160, 120), 160 * 120);
}

// The overlay's rates change while no pictures come: it is repainted.
TEST_F(ViewWindow, AShownOverlayIsRepaintedWithoutNewPictures) {
  COverlayInput in;
  in.showStatistics = "1";
  control.SetOverlay(in);
  ASSERT_TRUE(view.CreateWindow(0, 160, 120, "view test"));
  // With statistics shown and no pictures arriving, 1.3 s of pumping must bring at least two
  // repaints.
  Pump(300);
  int before = control.paints.load();
  Pump(1300);
  EXPECT_GE(control.paints.load() - before, 2);

  in.showStatistics = "0";
  control.SetOverlay(in);
  // Invalidate brings one more paint with the overlay off; after that, nothing asks for paints.
  view.Invalidate();
  Pump(300);
  before = control.paints.load();
  Pump(1300);
  EXPECT_EQ(control.paints.load(), before) << "nothing to keep current";
}

TEST_F(ViewWindow, QuitEndsTheLoopFromAnotherThread) {
  ASSERT_TRUE(view.CreateWindow(0, 100, 100, "view test"));
  std::thread quitter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Quit from another thread makes RunEventLoop return on the main thread; afterwards PumpEvents
    // reports false.
    view.Quit();
  });
  view.RunEventLoop();
  quitter.join();
  EXPECT_FALSE(view.PumpEvents(0));
}

TEST(ViewWithoutDisplay, DummyVideoDriverWhenAskedFor) {
  // With DISPLAY unset and SDL asked for its dummy video driver, a window handle still exists and
  // new pictures still cause paints.
  unsetenv("DISPLAY");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  TestControl control;
  {
    CVideoView view(&control, &control);
    ASSERT_TRUE(view.CreateWindow(0, 64, 48, "x"));
    EXPECT_NE(view.WindowHandle(), 0u);
    view.SetSessionActive(true);
    view.OnNewImage(SolidImage(32, 24, kRed));
    const int before = control.paints.load();
    // Pumps at most five 20 ms slices, stopping once a paint is counted.
    for (int i = 0; i < 5 && control.paints.load() == before; ++i) view.PumpEvents(20);
    EXPECT_GT(control.paints.load(), before);
    view.DestroyWindow();
  }
  // SDL_VIDEODRIVER is removed again, while DISPLAY stays unset for the tests that run after this
  // one.
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_EQ(control.Events(), (std::vector<std::string>{"show", "destroy"}));
}

TEST(ViewWithoutDisplay, NoWindowButNoCrash) {
  unsetenv("DISPLAY");
  TestControl control;
  CVideoView view(&control, &control);
  // With no display and no driver override, window creation fails; the later calls run through and
  // send TestControl no notices.
  EXPECT_FALSE(view.CreateWindow(0, 100, 100, "x"));
  EXPECT_EQ(view.WindowHandle(), 0u);
  view.Invalidate();
  view.OnNewImage(SolidImage(8, 8, kRed));
  EXPECT_FALSE(view.PumpEvents(0));
  EXPECT_TRUE(control.Events().empty());
}

}  // namespace
