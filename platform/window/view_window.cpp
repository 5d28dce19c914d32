/*
 * Wraps one SDL window and renderer, either top-level or inside a host's X11 window, and turns SDL
 * events into IWindowEvents calls. Each window registers under its SDL id, so the PumpEvents of
 * any one window routes every queued event to the window it names. Paint and post requests are
 * custom SDL events pushed under postLock_ and coalesced through paintPending_ and postPending_;
 * Destroy stops further pushes before tearing the window down. Scroll bars are drawn by the
 * renderer over the picture, and their mouse input is handled here before any reaches the events.
 */
#include "platform/window/view_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <map>

#include "platform/sdl/sdl_subsystem.h"
#include "platform/utf8_text.h"
#include "platform/window/offscreen_surface.h"

namespace {

// Event types from one SDL_RegisterEvents call, shared by all windows; 0 until the first Create
// registers them.
std::atomic<uint32_t> g_paintEvent{0};
std::atomic<uint32_t> g_wakeEvent{0};
std::atomic<uint32_t> g_postEvent{0};

// Windows of the UI thread by SDL window id, so one pump serves all of them.
std::mutex g_registryLock;
std::map<uint32_t, CViewWindow*>& Registry() {
  static std::map<uint32_t, CViewWindow*> windows;
  return windows;
}

CViewWindow* Lookup(uint32_t id) {
  std::lock_guard lock(g_registryLock);
  auto it = Registry().find(id);
  return it == Registry().end() ? nullptr : it->second;
}

uint32_t EventWindowId(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default:
      // The wake event, keyboard events and all other types yield 0, so Lookup finds no window for
      // them and the pump drops them once they have woken it.
      if (e.type == g_paintEvent.load() || e.type == g_postEvent.load()) return e.user.windowID;
      return 0;
  }
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Xlib's default error handler ends the process; a wrong handle from the
// host must only fail the window's creation.
bool IsWindow(Display* display, Window window) {
  // Syncing first lets errors of earlier requests reach the previous handler; syncing after makes
  // any error of the attribute query arrive while errors are ignored.
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  XWindowAttributes attrs{};
  const bool ok = XGetWindowAttributes(display, window, &attrs) != 0;
  XSync(display, False);
  XSetErrorHandler(previous);
  return ok;
}

void DecodeUtf8(const char* text, IWindowEvents* events) {
  const std::string_view s(text);
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    // DecodeUtf8At returns the bytes it consumed; code points that come out as U+FFFD are not
    // passed on.
    i += DecodeUtf8At(s, i, &c);
    if (c != U'\uFFFD') events->OnChar(c);
  }
}

}  // namespace

// Host windows are followed through an X connection of our own, so SDL never
// sees the host's events; our window inside it is what SDL draws into.
struct CViewWindow::CHostLink {
  Display* display = nullptr;
  Window parent = 0;
  Window child = 0;
};

CViewWindow::CViewWindow(IWindowEvents* events) : events_(events) {}

// The owner may be half gone by now: no notification.
CViewWindow::~CViewWindow() { Destroy(false); }

bool CViewWindow::Create(uint64_t parent, int width, int height, const std::string& title) {
  if (window_) return false;
  width = std::max(width, 1);
  height = std::max(height, 1);
  {
    // The sound layer may be starting SDL audio on another thread meanwhile.
    std::lock_guard sdl(SdlGlobalLock());
    // The environment may still pick another renderer; software needs no GPU.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    // Window handles are X11 ids; without an X display there is no window
    // (SDL would otherwise fall back to an invisible off-screen driver).
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
    if (!SdlInitSubSystemLocked(SDL_INIT_VIDEO)) return false;
  }
  // Set as soon as the subsystem is up, so each failure path below releases it again through
  // Destroy.
  videoInit_ = true;
  const char* driver = SDL_GetCurrentVideoDriver();
  // When the driver was left to the hint and SDL still did not come up on x11, creation fails; an
  // explicit SDL_VIDEODRIVER is respected.
  if (!getenv("SDL_VIDEODRIVER") && (!driver || std::string(driver) != "x11")) {
    Destroy();
    return false;
  }
  if (g_paintEvent.load() == 0) {
    const uint32_t first = SDL_RegisterEvents(3);
    if (first == static_cast<uint32_t>(-1)) {
      Destroy();
      return false;
    }
    // Paint is stored last, so a window that sees a nonzero paint type sees the other two set as
    // well.
    g_postEvent = first + 2;
    g_wakeEvent = first + 1;
    g_paintEvent = first;
  }

  if (parent) {
    Display* display = XOpenDisplay(nullptr);
    // A parent X does not know, or no X display at all, leaves window_ null and ends in the
    // failure path below.
    if (display && !IsWindow(display, static_cast<Window>(parent))) {
      XCloseDisplay(display);
      display = nullptr;
    }
    if (display) {
      host_ = std::make_unique<CHostLink>();
      host_->display = display;
      host_->parent = static_cast<Window>(parent);
      const Window child = XCreateSimpleWindow(display, host_->parent, 0, 0, static_cast<unsigned>(width),
                                               static_cast<unsigned>(height), 0, 0, 0);
      host_->child = child;
      XWindowAttributes attrs{};
      // The child starts at the requested size and then takes the parent's current size, as
      // PumpEvents keeps doing after each ConfigureNotify on the parent.
      if (XGetWindowAttributes(display, host_->parent, &attrs))
        XResizeWindow(display, child, static_cast<unsigned>(std::max(attrs.width, 1)),
                      static_cast<unsigned>(std::max(attrs.height, 1)));
      XSelectInput(display, host_->parent, StructureNotifyMask);
      XMapWindow(display, child);
      // The child must exist on the server before SDL, on its own connection, takes it over.
      XSync(display, False);
      window_.reset(SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(child))));
      // SDL listens only to windows it made; ask for the same events on this one.
      SDL_SysWMinfo info;
      SDL_VERSION(&info.version);
      if (window_ && SDL_GetWindowWMInfo(window_.get(), &info) && info.subsystem == SDL_SYSWM_X11) {
        XSelectInput(info.info.x11.display, child,
                     FocusChangeMask | EnterWindowMask | LeaveWindowMask | ExposureMask | ButtonPressMask |
                         ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask | PropertyChangeMask |
                         StructureNotifyMask | KeymapStateMask);
        XFlush(info.info.x11.display);
      }
    }
  } else {
    window_.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN));
  }
  if (window_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
  // The default renderer first, then software if that fails.
  if (!renderer_ && window_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!window_ || !renderer_) {
    Destroy();
    return false;
  }
  windowId_ = SDL_GetWindowID(window_.get());
  {
    std::lock_guard lock(g_registryLock);
    // From here the pump of any window routes this window's events to it.
    Registry()[windowId_] = this;
  }
  // The classic bars start with range 0..100 and hidden until told otherwise.
  hbar_.SetInfo({0, 100, 0, 0});
  vbar_.SetInfo({0, 100, 0, 0});
  {
    std::lock_guard lock(postLock_);
    // Only now may Invalidate, Post and Quit push events; the first paint is queued below.
    canPost_ = true;
  }
  quit_ = false;
  shown_ = true;
  events_->OnShow(true);
  Invalidate();
  return true;
}

void CViewWindow::Destroy(bool notify) {
  // OnDestroy only when a window was made and notify is set; canPost_ is cleared next, under the
  // lock, so no paint or post event is pushed while the window goes.
  if (window_ && notify) events_->OnDestroy();
  {
    std::lock_guard lock(postLock_);
    canPost_ = false;
  }
  if (windowId_) {
    std::lock_guard lock(g_registryLock);
    // Removed before the window is destroyed, so events still queued under its id are dropped by
    // the pump.
    Registry().erase(windowId_);
    windowId_ = 0;
  }
  // In this order: what was made on the renderer or window goes first.
  texture_.reset();
  textureW_ = textureH_ = 0;
  renderer_.reset();
  arrowCursor_.reset();
  handCursor_.reset();
  cursor_ = ECursor::Arrow;
  window_.reset();
  if (host_) {
    if (host_->child) XDestroyWindow(host_->display, host_->child);
    XCloseDisplay(host_->display);
    host_.reset();
  }
  shown_ = false;
  dragBar_ = -1;
  paintPending_ = false;
  postPending_ = false;
  // Balances the init in Create; videoInit_ makes a second Destroy skip it.
  if (videoInit_) SdlQuitSubSystem(SDL_INIT_VIDEO);
  videoInit_ = false;
}

uint64_t CViewWindow::NativeHandle() const {
  if (!window_) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_.get(), &info) || info.subsystem != SDL_SYSWM_X11) return windowId_;  // e.g. dummy driver
  return static_cast<uint64_t>(info.info.x11.window);
}

void CViewWindow::SetTitle(const std::string& title) {
  if (window_) SDL_SetWindowTitle(window_.get(), title.c_str());
}

void CViewWindow::Show(bool shown) {
  if (!window_ || shown == shown_) return;
  if (shown)
    SDL_ShowWindow(window_.get());
  else
    SDL_HideWindow(window_.get());
  shown_ = shown;
  events_->OnShow(shown);
  if (shown) Invalidate();
}

void CViewWindow::Size(int* width, int* height) const {
  int w = 0, h = 0;
  if (window_) SDL_GetWindowSize(window_.get(), &w, &h);
  *width = w;
  *height = h;
}

int CViewWindow::ClientWidth() const {
  int w, h;
  Size(&w, &h);
  // A shown vertical bar takes its thickness off the width: 300 pixels give 284.
  return std::max(0, w - (vbar_.Visible() ? CScrollBar::kThickness : 0));
}

int CViewWindow::ClientHeight() const {
  int w, h;
  Size(&w, &h);
  return std::max(0, h - (hbar_.Visible() ? CScrollBar::kThickness : 0));
}

void CViewWindow::SetCursor(ECursor cursor) {
  if (!window_ || cursor == cursor_) return;
  cursor_ = cursor;
  SdlCursorPtr& slot = cursor == ECursor::Hand ? handCursor_ : arrowCursor_;
  // Each cursor is made on first use and kept until Destroy.
  if (!slot) slot.reset(SDL_CreateSystemCursor(cursor == ECursor::Hand ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW));
  if (slot) SDL_SetCursor(slot.get());
}

bool CViewWindow::Queued(uint32_t type) const {
  SDL_Event queued[64];
  // Peeks without removing at most 64 events of the one type and looks for this window's id among
  // them.
  const int n = SDL_PeepEvents(queued, 64, SDL_PEEKEVENT, type, type);
  for (int i = 0; i < n; ++i)
    if (queued[i].user.windowID == windowId_) return true;
  return n == 64;  // more than we looked at: ours may be among them
}

void CViewWindow::Invalidate() {
  std::lock_guard lock(postLock_);
  if (!canPost_) {
    paintPending_ = false;
    return;
  }
  // A host's own event loop may have taken our event off the queue: the
  // request is pending only while its event still waits there.
  if (paintPending_.exchange(true) && Queued(g_paintEvent.load())) return;
  SDL_Event e{};
  e.type = g_paintEvent.load();
  e.user.windowID = windowId_;
  if (SDL_PushEvent(&e) != 1) paintPending_ = false;
}

void CViewWindow::Post() {
  std::lock_guard lock(postLock_);
  if (!canPost_) return;
  // Same coalescing as Invalidate, for OnPosted.
  if (postPending_.exchange(true) && Queued(g_postEvent.load())) return;
  SDL_Event e{};
  e.type = g_postEvent.load();
  e.user.windowID = windowId_;
  if (SDL_PushEvent(&e) != 1) postPending_ = false;
}

void CViewWindow::Quit() {
  // Set before the lock so the pump stops even when pushing is no longer allowed; the wake event
  // names no window and serves only to end a waiting SDL_WaitEventTimeout.
  quit_ = true;
  std::lock_guard lock(postLock_);
  if (!canPost_) return;
  SDL_Event e{};
  e.type = g_wakeEvent.load();
  SDL_PushEvent(&e);
}

void CViewWindow::Present(const COffscreenSurface& picture, bool changed) {
  if (!renderer_) return;
  const int w = picture.Width(), h = picture.Height();
  SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
  SDL_RenderClear(renderer_.get());
  if (w > 0 && h > 0) {
    // A new texture has undefined content, so a size change forces an upload even when the caller
    // reports no change. With changed false the last upload is shown again; a failed upload leaves
    // the frame black.
    if (!texture_ || textureW_ != w || textureH_ != h) {
      texture_.reset();
      texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h));
      textureW_ = texture_ ? w : 0;
      textureH_ = texture_ ? h : 0;
      changed = true;
    }
    if (texture_ && (!changed || SDL_UpdateTexture(texture_.get(), nullptr, picture.Pixels(), picture.Pitch()) == 0)) {
      const SDL_Rect dst{0, 0, w, h};
      SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &dst);
    }
  }
  // The bars go over the picture, after it, and only then is the frame presented.
  DrawBar(EScrollBarKind::Horizontal);
  DrawBar(EScrollBarKind::Vertical);
  SDL_RenderPresent(renderer_.get());
}

void CViewWindow::DrawBar(EScrollBarKind kind) {
  CScrollBar& bar = ScrollBar(kind);
  if (!bar.Visible()) return;
  int w, h;
  Size(&w, &h);
  const int t = CScrollBar::kThickness;
  const bool horizontal = kind == EScrollBarKind::Horizontal;
  // Each bar runs along the client area only, leaving the bottom-right square to the corner fill
  // below, done once, on the vertical pass.
  SDL_Rect r = horizontal ? SDL_Rect{0, h - t, ClientWidth(), t} : SDL_Rect{w - t, 0, t, ClientHeight()};
  const int length = horizontal ? r.w : r.h;
  SDL_SetRenderDrawColor(renderer_.get(), 224, 224, 224, 255);
  SDL_RenderFillRect(renderer_.get(), &r);
  const int arrow = bar.ArrowSize(length);
  SDL_SetRenderDrawColor(renderer_.get(), 176, 176, 176, 255);
  SDL_Rect a1 = horizontal ? SDL_Rect{r.x, r.y, arrow, t} : SDL_Rect{r.x, r.y, t, arrow};
  SDL_Rect a2 = horizontal ? SDL_Rect{r.x + length - arrow, r.y, arrow, t} : SDL_Rect{r.x, r.y + length - arrow, t, arrow};
  SDL_RenderFillRect(renderer_.get(), &a1);
  SDL_RenderFillRect(renderer_.get(), &a2);
  const CScrollBar::Span thumb = bar.Thumb(length);
  SDL_SetRenderDrawColor(renderer_.get(), 128, 128, 128, 255);
  // The thumb is inset 2 pixels on each side across the bar.
  SDL_Rect th = horizontal ? SDL_Rect{r.x + thumb.start, r.y + 2, thumb.size, t - 4}
                           : SDL_Rect{r.x + 2, r.y + thumb.start, t - 4, thumb.size};
  SDL_RenderFillRect(renderer_.get(), &th);
  if (hbar_.Visible() && vbar_.Visible() && !horizontal) {
    SDL_Rect corner{w - t, h - t, t, t};
    SDL_SetRenderDrawColor(renderer_.get(), 224, 224, 224, 255);
    SDL_RenderFillRect(renderer_.get(), &corner);
  }
}

bool CViewWindow::HitBar(int x, int y, EScrollBarKind* kind, int* along, int* length) const {
  int w, h;
  Size(&w, &h);
  const int t = CScrollBar::kThickness;
  // Checked first; x below ClientWidth, like y below ClientHeight for the vertical bar, keeps the
  // corner square out of both bars.
  if (hbar_.Visible() && y >= h - t && y < h && x >= 0 && x < ClientWidth()) {
    *kind = EScrollBarKind::Horizontal;
    *along = x;
    *length = ClientWidth();
    return true;
  }
  if (vbar_.Visible() && x >= w - t && x < w && y >= 0 && y < ClientHeight()) {
    *kind = EScrollBarKind::Vertical;
    *along = y;
    *length = ClientHeight();
    return true;
  }
  return false;
}

void CViewWindow::HandleMouseButton(const SDL_Event& e, bool down) {
  if (e.button.button != SDL_BUTTON_LEFT) return;
  if (!down) {
    if (dragBar_ < 0) return;
    const auto kind = static_cast<EScrollBarKind>(dragBar_);
    // Cleared before MouseUp, so the drag ends even when it yields no request; the position along
    // the bar is taken from the window's edge, as in HitBar.
    dragBar_ = -1;
    const bool horizontal = kind == EScrollBarKind::Horizontal;
    const auto action = ScrollBar(kind).MouseUp(horizontal ? e.button.x : e.button.y,
                                                horizontal ? ClientWidth() : ClientHeight());
    if (action) events_->OnScroll(kind, *action);
    return;
  }
  EScrollBarKind kind;
  int along, length;
  if (!HitBar(e.button.x, e.button.y, &kind, &along, &length)) return;
  CScrollBar& bar = ScrollBar(kind);
  const auto action = bar.MouseDown(along, length);
  // dragBar_ holds the kind as an int, -1 for no drag, until the release.
  if (bar.Dragging()) dragBar_ = static_cast<int>(kind);
  if (action) events_->OnScroll(kind, *action);
}

bool CViewWindow::HandleBarMotion(int x, int y) {
  // During a drag every motion goes to the bar, wherever the pointer is, and none to OnMouseMove.
  if (dragBar_ < 0) return false;
  const auto kind = static_cast<EScrollBarKind>(dragBar_);
  const bool horizontal = kind == EScrollBarKind::Horizontal;
  const auto action = ScrollBar(kind).MouseDrag(horizontal ? x : y, horizontal ? ClientWidth() : ClientHeight());
  if (action) events_->OnScroll(kind, *action);
  return true;
}

void CViewWindow::Dispatch(const SDL_Event& e) {
  if (e.type == g_paintEvent.load()) {
    // Cleared before OnPaint, so an Invalidate from inside the paint queues a new event instead of
    // being swallowed.
    paintPending_ = false;
    events_->OnPaint();
    return;
  }
  if (e.type == g_postEvent.load()) {
    postPending_ = false;
    events_->OnPosted();
    return;
  }
  switch (e.type) {
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: Invalidate(); break;
        // After Destroy here window_ is null, so PumpEvents returns false.
        case SDL_WINDOWEVENT_CLOSE: Destroy(); break;
        default: break;
      }
      break;
    case SDL_TEXTINPUT: DecodeUtf8(e.text.text, events_); break;
    case SDL_MOUSEWHEEL: {
      float notches = e.wheel.preciseY;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      // Scaled to 120 units per notch: preciseY 0.5 gives 60, and a flipped wheel changes the
      // sign.
      events_->OnMouseWheel(static_cast<int>(std::lround(notches * 120.0f)), e.wheel.mouseX, e.wheel.mouseY);
      break;
    }
    case SDL_MOUSEMOTION: {
      if (HandleBarMotion(e.motion.x, e.motion.y)) break;
      EScrollBarKind kind;
      int along, length;
      // Motion over a shown bar is not passed on.
      if (HitBar(e.motion.x, e.motion.y, &kind, &along, &length)) break;
      events_->OnMouseMove(e.motion.x, e.motion.y, (e.motion.state & SDL_BUTTON_LMASK) != 0);
      break;
    }
    case SDL_MOUSEBUTTONDOWN: HandleMouseButton(e, true); break;
    case SDL_MOUSEBUTTONUP: HandleMouseButton(e, false); break;
    default: break;
  }
}


bool CViewWindow::PumpEvents(int waitMs) {
  if (!window_ || quit_) return false;
  // Follow the host window's size.
  if (host_) {
    Display* d = host_->display;
    bool resized = false;
    int w = 0, h = 0;
    while (XPending(d) > 0) {
      XEvent xe;
      XNextEvent(d, &xe);
      // Only the parent's last size in this batch is applied.
      if (xe.type == ConfigureNotify && xe.xconfigure.window == host_->parent) {
        resized = true;
        w = xe.xconfigure.width;
        h = xe.xconfigure.height;
      }
    }
    if (resized) {
      XResizeWindow(d, host_->child, static_cast<unsigned>(std::max(w, 1)),
                    static_cast<unsigned>(std::max(h, 1)));
      XFlush(d);
    }
    // SDL does not wake for the host connection, so the wait is capped at 20 ms to see host
    // resizes soon.
    waitMs = std::min(waitMs, 20);
  }
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, std::max(waitMs, 0)) == 1) {
    do {
      // Each event goes to the window it names, which may be another registered window than this
      // one.
      if (CViewWindow* target = Lookup(EventWindowId(e))) target->Dispatch(e);
    } while (SDL_PollEvent(&e) == 1);
  }
  // The last request's event went to someone else's loop: paint anyway.
  bool lost = false, lostPost = false;
  {
    std::lock_guard lock(postLock_);
    // A host's loop may have taken the event; a request still marked pending with no queued event
    // is delivered here directly.
    lost = canPost_ && paintPending_ && !Queued(g_paintEvent.load());
    if (lost) paintPending_ = false;
    lostPost = canPost_ && postPending_ && !Queued(g_postEvent.load());
    if (lostPost) postPending_ = false;
  }
  if (lostPost) events_->OnPosted();
  if (lost && window_) events_->OnPaint();
  return window_ != nullptr && !quit_;
}

// SDL's D-Bus connection (input methods, screen saver) keeps memory inside
// libdbus until the process ends; that is not ours to free. Weak, so that a
// program with suppressions of its own keeps them.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
