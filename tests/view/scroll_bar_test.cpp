/*
 * Checks CScrollBar against fixed numbers. SetInfo clamps the range, page and position; a press
 * along the bar maps to a line, page or thumb action; a thumb drag sends ThumbTrack, then
 * ThumbPosition; and very short bars keep the thumb inside the bar. Each test sets the info first,
 * because Thumb and the mouse calls work from the clamped values.
 */
#include "platform/window/scroll_bar.h"

#include <gtest/gtest.h>

namespace {

TEST(ScrollBar, ClampsLikeClassicBars) {
  struct Case {
    // Each row is a SetInfo input and the clamped Info expected back, as min, max, page, pos. With
    // range 0..1000 and page 500 the top position is 1000 - 500 + 1 = 501. A page of 5000 is cut
    // to 1001, the count of values in the range.
    CScrollInfo in, out;
  } cases[] = {
      {{0, 1000, 10, 0}, {0, 1000, 10, 0}},
      {{0, 1000, 500, 900}, {0, 1000, 500, 501}},  // position stops at max - page + 1
      {{0, 1000, 5000, 3}, {0, 1000, 1001, 0}},    // page at most the whole range
      {{0, 1000, -4, -7}, {0, 1000, 0, 0}},
      {{10, 5, 1, 7}, {10, 10, 1, 10}},  // an inverted range collapses
  };
  for (const auto& c : cases) {
    CScrollBar bar;
    bar.SetInfo(c.in);
    const CScrollInfo got = bar.Info();
    EXPECT_EQ((std::vector<int32_t>{got.min, got.max, got.page, got.pos}),
              (std::vector<int32_t>{c.out.min, c.out.max, c.out.page, c.out.pos}));
  }
}

TEST(ScrollBar, ClicksBecomeLineAndPageRequests) {
  CScrollBar bar;
  bar.SetInfo({0, 1000, 250, 500});
  const int length = 200;
  const CScrollBar::Span thumb = bar.Thumb(length);
  // These asserts keep the thumb clear of the 16-pixel end zones, so the rows below hit only
  // arrows and track, never the thumb.
  ASSERT_GT(thumb.start, 16);
  ASSERT_LT(thumb.start + thumb.size, length - 16);
  struct Case {
    int along;
    EScrollRequest request;
  } cases[] = {{0, EScrollRequest::LineLeft},
               {15, EScrollRequest::LineLeft},
               {17, EScrollRequest::PageLeft},
               {thumb.start - 1, EScrollRequest::PageLeft},
               {thumb.start + thumb.size, EScrollRequest::PageRight},
               {length - 17, EScrollRequest::PageRight},
               {length - 16, EScrollRequest::LineRight},
               {length - 1, EScrollRequest::LineRight}};
  for (const auto& c : cases) {
    const auto action = bar.MouseDown(c.along, length);
    ASSERT_TRUE(action.has_value()) << c.along;
    EXPECT_EQ(action->request, c.request) << c.along;
    EXPECT_FALSE(bar.Dragging());
  }
}

TEST(ScrollBar, ThumbDragTracksThenSetsThePosition) {
  CScrollBar bar;
  bar.SetInfo({0, 1000, 100, 0});
  const int length = 200;
  const CScrollBar::Span thumb = bar.Thumb(length);
  EXPECT_EQ(thumb.start, 16);
  EXPECT_FALSE(bar.MouseDown(thumb.start + 2, length).has_value());  // grabbing sends nothing
  ASSERT_TRUE(bar.Dragging());

  // The thumb's travel is the bar less both 16-pixel ends less the thumb. Halfway along it the
  // position is near 901 / 2, where 901 = 1000 - 100 + 1 is the top position.
  const int travel = length - 32 - thumb.size;
  auto track = bar.MouseDrag(thumb.start + 2 + travel / 2, length);
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->request, EScrollRequest::ThumbTrack);
  EXPECT_NEAR(track->pos, 901 / 2, 4);

  track = bar.MouseDrag(10000, length);  // beyond the end: the last position
  EXPECT_EQ(track->pos, 901);
  const auto done = bar.MouseUp(10000, length);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->request, EScrollRequest::ThumbPosition);
  EXPECT_EQ(done->pos, 901);
  EXPECT_FALSE(bar.Dragging());

  // A press and release without moving changes nothing.
  EXPECT_FALSE(bar.MouseDown(thumb.start + 1, length).has_value());
  EXPECT_FALSE(bar.MouseUp(thumb.start + 1, length).has_value());
}

TEST(ScrollBar, TinyBarsStayConsistent) {
  CScrollBar bar;
  bar.SetInfo({0, 1000, 10, 400});
  // Most of these lengths are shorter than the two end zones together. The thumb must still fit
  // inside the bar, and a click and drag at every pixel must run through.
  for (int length : {0, 1, 5, 20, 33}) {
    const CScrollBar::Span thumb = bar.Thumb(length);
    EXPECT_GE(thumb.start, 0);
    EXPECT_GE(thumb.size, 0);
    EXPECT_LE(thumb.start + thumb.size, std::max(length, 0)) << length;
    for (int along = 0; along < length; ++along) {
      bar.MouseDown(along, length);
      bar.MouseDrag(along + 3, length);
      bar.MouseUp(along + 3, length);
    }
  }
}

}  // namespace
