#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "stats/statistics_overlay.h"
#include "video/new_image_callback.h"

// Gives the overlay's values at paint time; must not block on worker threads.
class IOverlaySource {
 public:
  virtual ~IOverlaySource() = default;
  virtual COverlayInput ReadOverlay() const = 0;
};

// Window notifications for the control, called on the UI thread.
class IViewEvents {
 public:
  virtual ~IViewEvents() = default;
  virtual void OnShowWindow(bool shown) = 0;
  virtual void OnDestroyWindow() = 0;
  // What Post asked for, on the window's thread.
  virtual void OnPosted() {}
  // A typed character the view itself does not use ("+" and "-" zoom).
  virtual void OnKey(char32_t /*c*/) {}
};

// The control's picture: owns the image renderer, the zoom and scroll
// behaviour, the window and the drawing. Everything but OnNewImage, DrawnSize,
// Invalidate, Post, Quit, SetSessionActive, SetStatus, Status, ResetImage,
// ImagesReceived and PicturesPainted belongs to the thread that created the window (or to the
// constructing thread when there is none).
class CVideoView : public INewImageCallback {
 public:
  CVideoView(IOverlaySource* overlay, IViewEvents* events);
  ~CVideoView() override;
  CVideoView(const CVideoView&) = delete;
  CVideoView& operator=(const CVideoView&) = delete;

  // parent = X11 window id of a host window, 0 = top-level window.
  // False when there is no display or the window cannot be made.
  bool CreateWindow(uint64_t parent, int width, int height, const std::string& title);
  void DestroyWindow();  // tells OnDestroyWindow first (the destructor closes the window silently)
  uint64_t WindowHandle() const;  // X11 window id, 0 before the window exists
  void Show(bool shown);          // tells OnShowWindow
  void SetTitle(const std::string& title);

  // RunEventLoop returns when the window is closed or Quit is called.
  // PumpEvents handles what is pending (waiting up to waitMs for the first
  // event) and returns false once the window was closed. Both repaint a
  // shown statistics overlay twice a second, so its rates stay current
  // when no pictures come.
  void RunEventLoop();
  bool PumpEvents(int waitMs);
  void Quit();  // any thread

  void SetBackColor(uint32_t rgb);  // 0x00BBGGRR
  uint32_t BackColor() const;
  void SetCaption(const std::string& utf8);
  std::string Caption() const;
  // A video channel exists: draw the picture once the first one has come
  // (the idle picture before).
  void SetSessionActive(bool active);
  // The connection state, drawn under the caption of the idle picture; any
  // thread. Once the camera has played in a session and then stops playing
  // (the connection is lost), the idle picture is drawn until it plays again.
  void SetStatus(const std::string& text, bool playing);
  std::string Status() const;
  // Fitting to the window; resets the zoom to 1.0 and enables zoom and
  // panning exactly when fitting is off.
  void SetFit(bool fit);
  bool Fit() const;
  void SetZoomFactor(double z);
  double ZoomFactor() const;
  void SetSlideX(double v);  // clamped to [0, 1]
  double SlideX() const;
  void SetSlideY(double v);
  double SlideY() const;
  // One paint of the window now: scroll bars, composition, one present.
  // Nothing without a window.
  void Paint();
  void ResetImage();  // session stop: forget the picture
  void Invalidate();  // any thread; coalesced
  // Any thread: OnPosted follows on the window's thread (nothing without a window).
  void Post();

  void OnNewImage(CDecodedImagePtr image) override;  // worker thread
  // The size the last paint drew the whole picture at (none when that is at
  // least the picture's size, or before anything was drawn); any thread.
  CDrawnSize DrawnSize() const override;

  // Composes one paint without any display and writes it as BMP (".bmp") or
  // PNG (any other name).
  bool ComposeToFile(const std::string& path, int width, int height);
  int32_t ImagesReceived() const;
  // Pictures that reached the window (each new picture counted at its first paint).
  int32_t PicturesPainted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
