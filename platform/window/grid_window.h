#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A top-level X11 window split into a near-square grid of tiles, each an X11
// window that a control takes as its parent window, as any host's window.
// The tiles follow the window's size. The keyboard goes to the control in
// the tile under the pointer while the window has the focus. Everything
// belongs to the thread that called Create.
class CGridWindow {
 public:
  static constexpr int kGap = 2;  // pixels between tiles, so that similar pictures do not merge

  CGridWindow();
  ~CGridWindow();
  CGridWindow(const CGridWindow&) = delete;
  CGridWindow& operator=(const CGridWindow&) = delete;

  // False without an X display or with no tile.
  bool Create(int tiles, int width, int height, const std::string& title);
  // Destroys the window and its tiles: destroy what lives in the tiles first.
  void Destroy();

  uint64_t Handle() const { return window_; }
  // The X11 window id of tile i, in the order of the grid (row by row).
  uint64_t Tile(size_t i) const { return tiles_.at(i); }
  void TileSize(size_t i, int* width, int* height) const;

  // Handles the window's pending events without waiting; false once the
  // window manager asked to close it (or there is no window).
  bool PumpEvents();

 private:
  struct CDisplay;
  void LayOut(int width, int height);
  void FocusTile(uint64_t tile);
  bool OwnsFocus();

  std::unique_ptr<CDisplay> x_;
  uint64_t window_ = 0;
  std::vector<uint64_t> tiles_;
  std::vector<std::pair<int, int>> sizes_;  // of each tile, as laid out last
  int width_ = 0, height_ = 0;
  bool closed_ = false;
};
