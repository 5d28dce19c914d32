#pragma once
#include <cstdint>
#include <optional>

// Requests a scroll bar sends to its owner, named after the classic
// line/page/thumb protocol.
enum class EScrollRequest { LineLeft, LineRight, PageLeft, PageRight, ThumbPosition, ThumbTrack };

struct CScrollInfo {
  int32_t min = 0;
  int32_t max = 0;
  int32_t page = 0;
  int32_t pos = 0;
};

struct CScrollAction {
  EScrollRequest request;
  int32_t pos = 0;  // thumb position for ThumbTrack and ThumbPosition
};

// State and mouse handling of one scroll bar. Positions are clamped as the
// classic bars do it: page to [0, range + 1], position to
// [min, max - page + 1]. Coordinates are along the bar, in pixels, from its
// left (or top) end; the bar is `length` pixels long.
class CScrollBar {
 public:
  static constexpr int kThickness = 16;

  void SetInfo(const CScrollInfo& info);
  CScrollInfo Info() const { return info_; }
  void SetPos(int32_t pos);
  void Show(bool shown) { visible_ = shown; }
  bool Visible() const { return visible_; }

  struct Span {
    int start;
    int size;
  };
  // Arrow buttons at both ends; the thumb between them.
  int ArrowSize(int length) const;
  Span Thumb(int length) const;

  // A press may start a thumb drag (no request until it moves).
  std::optional<CScrollAction> MouseDown(int along, int length);
  std::optional<CScrollAction> MouseDrag(int along, int length);
  std::optional<CScrollAction> MouseUp(int along, int length);
  bool Dragging() const { return dragging_; }

 private:
  int32_t MaxPos() const;
  int32_t PosFromThumbStart(int thumbStart, int length) const;

  CScrollInfo info_;
  bool visible_ = false;
  bool dragging_ = false;
  bool moved_ = false;
  int grabOffset_ = 0;
  int32_t trackPos_ = 0;
};
