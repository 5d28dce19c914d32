#include "platform/window/grid_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/window/grid_layout.h"

namespace {
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A control's window may go away between our look and our request; Xlib's
// default handler would end the process for that.
class CIgnoreXErrors {
 public:
  explicit CIgnoreXErrors(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(IgnoreXError);
  }
  ~CIgnoreXErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  CIgnoreXErrors(const CIgnoreXErrors&) = delete;
  CIgnoreXErrors& operator=(const CIgnoreXErrors&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
};
}  // namespace

// A connection of our own: the controls' SDL connections never see the
// grid's events, nor the grid theirs.
struct CGridWindow::CDisplay {
  Display* display = nullptr;
  Atom protocols = 0;
  Atom deleteWindow = 0;
  ~CDisplay() {
    if (display) XCloseDisplay(display);
  }
};

CGridWindow::CGridWindow() = default;

CGridWindow::~CGridWindow() { Destroy(); }

bool CGridWindow::Create(int tiles, int width, int height, const std::string& title) {
  if (x_ || tiles <= 0) return false;
  auto x = std::make_unique<CDisplay>();
  x->display = XOpenDisplay(nullptr);
  if (!x->display) return false;
  Display* d = x->display;
  const int screen = DefaultScreen(d);
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);

  // The gaps between tiles in dark grey, so that black picture edges still show them.
  XColor gapColour{};
  gapColour.red = gapColour.green = gapColour.blue = 0x4000;
  const unsigned long gapPixel =
      XAllocColor(d, DefaultColormap(d, screen), &gapColour) ? gapColour.pixel : BlackPixel(d, screen);
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width_),
                                            static_cast<unsigned>(height_), 0, BlackPixel(d, screen), gapPixel);
  XStoreName(d, window, title.c_str());
  x->protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  x->deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, window, &x->deleteWindow, 1);
  XSelectInput(d, window, StructureNotifyMask | FocusChangeMask);

  const std::vector<CTileRect> rects = LayOutGrid(tiles, width_, height_, kGap);
  for (const CTileRect& r : rects) {
    const Window tile = XCreateSimpleWindow(d, window, r.x, r.y, static_cast<unsigned>(r.width),
                                            static_cast<unsigned>(r.height), 0, BlackPixel(d, screen),
                                            BlackPixel(d, screen));
    XSelectInput(d, tile, EnterWindowMask);
    tiles_.push_back(tile);
    sizes_.emplace_back(r.width, r.height);
  }
  XMapSubwindows(d, window);
  XMapWindow(d, window);
  XSync(d, False);
  window_ = window;
  x_ = std::move(x);
  closed_ = false;
  return true;
}

void CGridWindow::Destroy() {
  if (!x_) return;
  // The tiles go with their parent.
  if (window_) XDestroyWindow(x_->display, static_cast<Window>(window_));
  XSync(x_->display, False);
  x_.reset();
  window_ = 0;
  tiles_.clear();
  sizes_.clear();
  closed_ = false;
}

void CGridWindow::TileSize(size_t i, int* width, int* height) const {
  *width = sizes_.at(i).first;
  *height = sizes_.at(i).second;
}

bool CGridWindow::PumpEvents() {
  if (!x_ || closed_) return false;
  Display* d = x_->display;
  bool resized = false;
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case ConfigureNotify:
        if (e.xconfigure.window == static_cast<Window>(window_) &&
            (e.xconfigure.width != width_ || e.xconfigure.height != height_)) {
          width_ = e.xconfigure.width;
          height_ = e.xconfigure.height;
          resized = true;
        }
        break;
      case ClientMessage:
        if (e.xclient.message_type == x_->protocols &&
            static_cast<Atom>(e.xclient.data.l[0]) == x_->deleteWindow)
          closed_ = true;
        break;
      case EnterNotify: FocusTile(e.xcrossing.window); break;
      case FocusIn:
        // The window manager gives the focus to the window as a whole; the
        // keys are meant for the tile under the pointer.
        if (e.xfocus.window == static_cast<Window>(window_) && e.xfocus.detail != NotifyInferior) {
          Window root = 0, child = 0;
          int rx, ry, wx, wy;
          unsigned mask;
          if (XQueryPointer(d, static_cast<Window>(window_), &root, &child, &rx, &ry, &wx, &wy, &mask) && child)
            FocusTile(child);
        }
        break;
      default: break;
    }
  }
  // Only the last size of a burst of resizes is laid out.
  if (resized) LayOut(width_, height_);
  return !closed_;
}

void CGridWindow::LayOut(int width, int height) {
  Display* d = x_->display;
  const std::vector<CTileRect> rects = LayOutGrid(static_cast<int>(tiles_.size()), width, height, kGap);
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const CTileRect& r = rects[i];
    // A control inside follows its tile, as it follows any host's window.
    XMoveResizeWindow(d, static_cast<Window>(tiles_[i]), r.x, r.y, static_cast<unsigned>(r.width),
                      static_cast<unsigned>(r.height));
    sizes_[i] = {r.width, r.height};
  }
  XFlush(d);
}

// The focus moves only between our own windows (or from the pointer's root,
// where keys follow the pointer anyway); another program's focus stays put.
bool CGridWindow::OwnsFocus() {
  Display* d = x_->display;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot) return true;
  for (int depth = 0; focus != None && depth < 16; ++depth) {
    if (focus == static_cast<Window>(window_)) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (focus == root) return false;
    focus = parent;
  }
  return false;
}

void CGridWindow::FocusTile(uint64_t tile) {
  if (std::find(tiles_.begin(), tiles_.end(), tile) == tiles_.end()) return;
  Display* d = x_->display;
  CIgnoreXErrors guard(d);
  if (!OwnsFocus()) return;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, static_cast<Window>(tile), &root, &parent, &children, &count)) return;
  // The control's window, the topmost in the tile.
  const Window control = count > 0 ? children[count - 1] : None;
  if (children) XFree(children);
  if (control != None) XSetInputFocus(d, control, RevertToParent, CurrentTime);
}
