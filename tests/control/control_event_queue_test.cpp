/*
 * Tests for CControlEventQueue. The queue is built with a wake callback and coalesces what it is
 * told into events. Status notes read the current text through a callback. Picture sizes are
 * posted only when they differ from the last size, until ForgetPictureSize. Take drains the
 * pending events, and WaitFor reports whether an event arrives.
 */
#include "control/module/control_event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using EKind = CControlEvent::EKind;

// Racing status changes from two threads: whatever interleaving, the last
// text posted is the status as it stands at the end, and no text repeats.
TEST(ControlEventQueue, TheLastOfRacingStatusChangesIsTheNewestText) {
  // Twenty rounds give the two threads many chances to interleave differently.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> wakes{0};
    CControlEventQueue queue([&] { ++wakes; });
    std::mutex statusLock;
    std::string status;
    // The text is stored under the lock first. The queue then reads it back through the callback,
    // which can return a newer text than the one just passed in.
    const auto change = [&](const std::string& text) {
      {
        std::lock_guard lk(statusLock);
        status = text;
      }
      queue.NoteStatus([&] {
        std::lock_guard lk(statusLock);
        return status;
      });
    };
    std::thread a([&] {
      for (int i = 0; i < 200; ++i) change("a" + std::to_string(i % 3));
    });
    std::thread b([&] {
      for (int i = 0; i < 200; ++i) change("b" + std::to_string(i % 3));
    });
    a.join();
    b.join();
    const std::vector<CControlEvent> events = queue.Take();
    ASSERT_FALSE(events.empty());
    // Whatever the race, the last event must match the final stored status.
    EXPECT_EQ(events.back().text, status);
    // Consecutive events must never carry the same text.
    for (size_t i = 1; i < events.size(); ++i) EXPECT_NE(events[i].text, events[i - 1].text);
    EXPECT_GE(wakes.load(), 1);
  }
}

TEST(ControlEventQueue, SizesOnlyWhenTheyChangeAndOldEventsMakeRoom) {
  int wakes = 0;
  CControlEventQueue queue([&] { ++wakes; });
  queue.NotePictureSize(320, 240);
  // A repeat of the same size is dropped, so three calls yield two events before the forget.
  queue.NotePictureSize(320, 240);
  queue.NotePictureSize(640, 480);
  queue.ForgetPictureSize();  // a new session
  // After ForgetPictureSize, the same 640x480 size counts as new and is posted again.
  queue.NotePictureSize(640, 480);
  std::vector<CControlEvent> events = queue.Take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (CControlEvent{EKind::PictureSizeChanged, {}, 320, 240}));
  EXPECT_EQ(events[2], (CControlEvent{EKind::PictureSizeChanged, {}, 640, 480}));
  EXPECT_EQ(wakes, 1) << "one wake-up while events wait";

  // A host that does not pump: the newest events are kept.
  for (int i = 0; i < 300; ++i) queue.Post({EKind::RecordingStopped, std::to_string(i)});
  events = queue.Take();
  // Of the 300 posts, only the newest kMaxPending remain; the oldest were dropped to make room.
  ASSERT_EQ(events.size(), CControlEventQueue::kMaxPending);
  EXPECT_EQ(events.front().text, std::to_string(300 - CControlEventQueue::kMaxPending));
  EXPECT_EQ(events.back().text, "299");
  // Take emptied the queue, so a zero wait finds nothing.
  EXPECT_FALSE(queue.WaitFor(0));
  queue.Post({EKind::RecordingStopped, ""});
  // A new post ends the wait and returns true.
  EXPECT_TRUE(queue.WaitFor(1000));
}
}  // namespace
