/*
 * Keeps the range, page and position of one scroll bar and turns presses and drags along it into
 * scroll requests. SetInfo and SetPos apply the clamps; Thumb derives the thumb's pixel span from
 * them, and the mouse methods use that span to tell arrows, page areas and thumb apart.
 */
#include "platform/window/scroll_bar.h"

#include <algorithm>

void CScrollBar::SetInfo(const CScrollInfo& info) {
  info_.min = info.min;
  info_.max = std::max(info.min, info.max);
  // Computed in 64 bits: min -2147483648 and max 2147483647 give a span of 4294967296, past int32.
  const int64_t span = int64_t{info_.max} - info_.min + 1;
  info_.page = static_cast<int32_t>(std::clamp<int64_t>(info.page, 0, span));
  SetPos(info.pos);
}

int32_t CScrollBar::MaxPos() const {
  // A page of 0 counts as 1: min 0, max 100 and page 10 give 91, so the last page just fits.
  return std::max(info_.min, info_.max - std::max(info_.page - 1, 0));
}

void CScrollBar::SetPos(int32_t pos) { info_.pos = std::clamp(pos, info_.min, MaxPos()); }

int CScrollBar::ArrowSize(int length) const { return std::max(0, std::min(kThickness, length / 2)); }

CScrollBar::Span CScrollBar::Thumb(int length) const {
  const int arrow = ArrowSize(length);
  const int track = std::max(0, length - 2 * arrow);
  const int64_t span = int64_t{info_.max} - info_.min + 1;
  // The thumb's share of the track is page / span, never under 8 pixels unless the track is
  // shorter: track 168, span 101 and page 10 give 16.
  int size = info_.page > 0 ? static_cast<int>(track * int64_t{info_.page} / span) : track;
  size = std::min(track, std::max(size, std::min(8, track)));
  const int64_t travel = int64_t{MaxPos()} - info_.min;
  const int free = track - size;
  const int start = arrow + (travel > 0 ? static_cast<int>(free * (int64_t{info_.pos} - info_.min) / travel) : 0);
  return {start, size};
}

int32_t CScrollBar::PosFromThumbStart(int thumbStart, int length) const {
  const int arrow = ArrowSize(length);
  const Span thumb = Thumb(length);
  const int free = std::max(0, length - 2 * arrow) - thumb.size;
  if (free <= 0) return info_.min;
  const int offset = std::clamp(thumbStart - arrow, 0, free);
  const int64_t travel = int64_t{MaxPos()} - info_.min;
  // Adding free / 2 rounds to the nearest position instead of down.
  return static_cast<int32_t>(info_.min + (travel * offset + free / 2) / free);
}

std::optional<CScrollAction> CScrollBar::MouseDown(int along, int length) {
  const int arrow = ArrowSize(length);
  if (along < arrow) return CScrollAction{EScrollRequest::LineLeft};
  if (along >= length - arrow) return CScrollAction{EScrollRequest::LineRight};
  const Span thumb = Thumb(length);
  if (along < thumb.start) return CScrollAction{EScrollRequest::PageLeft};
  // Tested in order: arrows, track before and after the thumb, then the thumb, which starts a
  // drag; grabOffset_ keeps the grabbed point under the pointer.
  if (along >= thumb.start + thumb.size) return CScrollAction{EScrollRequest::PageRight};
  dragging_ = true;
  moved_ = false;
  grabOffset_ = along - thumb.start;
  trackPos_ = info_.pos;
  return std::nullopt;
}

std::optional<CScrollAction> CScrollBar::MouseDrag(int along, int length) {
  if (!dragging_) return std::nullopt;
  moved_ = true;
  trackPos_ = PosFromThumbStart(along - grabOffset_, length);
  return CScrollAction{EScrollRequest::ThumbTrack, trackPos_};
}

std::optional<CScrollAction> CScrollBar::MouseUp(int along, int length) {
  if (!dragging_) return std::nullopt;
  dragging_ = false;
  if (!moved_) return std::nullopt;
  trackPos_ = PosFromThumbStart(along - grabOffset_, length);
  return CScrollAction{EScrollRequest::ThumbPosition, trackPos_};
}
