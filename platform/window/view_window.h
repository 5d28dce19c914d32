#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sdl/sdl_handles.h"
#include "platform/window/scroll_bar.h"

class COffscreenSurface;
union SDL_Event;

enum class EScrollBarKind { Horizontal, Vertical };
enum class ECursor { Arrow, Hand };

// What a window tells its owner, on the window's thread.
class IWindowEvents {
 public:
  virtual ~IWindowEvents() = default;
  virtual void OnPaint() = 0;
  virtual void OnChar(char32_t c) = 0;
  // delta in 120ths of a notch, positive away from the user; cursor in client coordinates.
  virtual void OnMouseWheel(int delta, int x, int y) = 0;
  virtual void OnMouseMove(int x, int y, bool leftButton) = 0;
  virtual void OnScroll(EScrollBarKind bar, const CScrollAction& action) = 0;
  virtual void OnShow(bool shown) = 0;
  virtual void OnDestroy() = 0;
  // Another thread asked for the window's thread through Post.
  virtual void OnPosted() {}
};

// One window on SDL2: top level or inside a host's X11 window, which it
// follows when the host is resized. Draws its own scroll bars along the right
// and bottom edges and reports clicks on them as scroll requests. Everything
// but Invalidate, Post and Quit belongs to the thread that called Create.
class CViewWindow {
 public:
  explicit CViewWindow(IWindowEvents* events);
  ~CViewWindow();
  CViewWindow(const CViewWindow&) = delete;
  CViewWindow& operator=(const CViewWindow&) = delete;

  bool Create(uint64_t parent, int width, int height, const std::string& title);
  void Destroy(bool notify = true);  // tells OnDestroy first unless asked not to
  bool Exists() const { return window_ != nullptr; }
  // X11 window id; SDL's own window id under a driver without X11 windows.
  uint64_t NativeHandle() const;
  void Show(bool shown);
  bool Shown() const { return shown_; }
  void SetTitle(const std::string& title);

  // The window less the scroll bars that are shown.
  int ClientWidth() const;
  int ClientHeight() const;
  void Size(int* width, int* height) const;

  CScrollBar& ScrollBar(EScrollBarKind bar) { return bar == EScrollBarKind::Horizontal ? hbar_ : vbar_; }
  void SetCursor(ECursor cursor);

  // Any thread; at most one paint request is pending at a time. A request
  // whose event a host's own loop took is not lost: the next Invalidate
  // posts again, and the next PumpEvents paints.
  void Invalidate();
  // Any thread: OnPosted follows on the window's thread, once for any number
  // of requests made before it runs. Like Invalidate, a request whose event a
  // host's own loop took is honoured at the next PumpEvents.
  void Post();
  // Uploads the picture once, covers the client area with it, draws the bars.
  // changed = false: the picture is the one presented last, already uploaded.
  void Present(const COffscreenSurface& picture, bool changed = true);

  // Handles pending events of every window of this thread, waiting up to
  // waitMs for the first one. False once this window is gone or Quit was called.
  bool PumpEvents(int waitMs);
  void Quit();

 private:
  void Dispatch(const SDL_Event& event);
  void HandleMouseButton(const SDL_Event& event, bool down);
  bool HandleBarMotion(int x, int y);
  bool HitBar(int x, int y, EScrollBarKind* bar, int* along, int* length) const;
  void DrawBar(EScrollBarKind bar);
  bool Queued(uint32_t type) const;  // an event of this type for this window waits in SDL's queue

  IWindowEvents* events_;
  SdlWindowPtr window_;
  SdlRendererPtr renderer_;
  SdlTexturePtr texture_;
  int textureW_ = 0, textureH_ = 0;
  uint32_t windowId_ = 0;
  struct CHostLink;
  std::unique_ptr<CHostLink> host_;  // set while inside a host's window
  bool videoInit_ = false;
  bool shown_ = false;
  CScrollBar hbar_;
  CScrollBar vbar_;
  int dragBar_ = -1;  // the bar whose thumb is being dragged
  ECursor cursor_ = ECursor::Arrow;
  // SDL frees every cursor when its video part shuts down: one set per window.
  SdlCursorPtr arrowCursor_;
  SdlCursorPtr handCursor_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> paintPending_{false};
  std::atomic<bool> postPending_{false};
  std::mutex postLock_;  // keeps Invalidate from posting while the window goes away
  bool canPost_ = false;
};
