#include <gtest/gtest.h>

#include "session/data_sink.h"

#include <vector>

namespace {
struct SinkFixture {
  CFrameQueue queue{4};
  CFrameQueueReader* reader = queue.AttachReader();
  CDataSink sink{&queue};
};
}  // namespace

TEST(DataSinkTest, PushFrameCopiesPayloadAndType) {
  SinkFixture f;
  uint8_t bytes[] = {9, 8, 7, 6, 5};
  f.sink.PushFrame({"image/jpeg", 42, bytes, sizeof bytes});
  bytes[0] = 0;  // the frame owns its copy
  ASSERT_EQ(f.reader->Count(), 1);
  auto frame = f.reader->PopFrame();
  EXPECT_EQ(frame->MediaType(), "image/jpeg");
  EXPECT_EQ(frame->Timestamp(), 42);
  EXPECT_EQ(std::vector<uint8_t>(frame->Data(), frame->Data() + frame->Size()), (std::vector<uint8_t>{9, 8, 7, 6, 5}));
  EXPECT_EQ(f.sink.MediaType(), "image/jpeg");
}

TEST(DataSinkTest, MediaTypeRules) {
  const uint8_t byte = 1;
  struct Case {
    const char* name;
    const uint8_t* data;
    uint32_t size;
    int queued;
    int32_t frameSize;
  };
  for (const Case c : {Case{"null data", nullptr, 4, 0, 0}, Case{"empty payload", &byte, 0, 1, 0},
                       Case{"one byte", &byte, 1, 1, 1}}) {
    SinkFixture f;
    f.sink.PushFrame({"audio/pcmu", 0, c.data, c.size});
    EXPECT_EQ(f.sink.MediaType(), "audio/pcmu") << c.name;  // changed even when nothing is queued
    ASSERT_EQ(f.reader->Count(), c.queued) << c.name;
    if (c.queued) {
      EXPECT_EQ(f.reader->PopFrame()->Size(), c.frameSize) << c.name;
    }
  }
}

TEST(DataSinkTest, PushDataUsesConfiguredTypeOrNone) {
  SinkFixture f;
  const uint8_t bytes[] = {1, 2};
  f.sink.PushData(5, bytes, 2);
  EXPECT_EQ(f.reader->PopFrame()->MediaType(), "");

  f.sink.Configure({"video/mp4v-es", 0, nullptr, 0});
  f.sink.PushData(6, bytes, 2);
  auto frame = f.reader->PopFrame();
  EXPECT_EQ(frame->MediaType(), "video/mp4v-es");
  EXPECT_EQ(frame->Timestamp(), 6);
}

TEST(DataSinkTest, SinkWithoutQueueKeepsType) {
  CDataSink sink(nullptr);
  const uint8_t byte = 1;
  sink.PushFrame({"audio/raw", 0, &byte, 1});
  EXPECT_EQ(sink.MediaType(), "audio/raw");
}

TEST(DataSinkTest, OversizedPayloadIsDroppedWhole) {
  // A size the frame cannot hold (beyond 2^31) must not yield a truncated frame.
  SinkFixture f;
  const uint8_t byte = 1;
  f.sink.PushFrame({"image/jpeg", 0, &byte, 0x80000000u});
  EXPECT_EQ(f.reader->Count(), 0);
}

TEST(DataSinkTest, ABreakMarksTheNextFrameOfTheQueueOnly) {
  // Two sinks on one queue, as the HTTP receiver's JPEG and raw sinks are.
  CFrameQueue queue{8};
  CFrameQueueReader* reader = queue.AttachReader();
  CDataSink jpeg(&queue), raw(&queue);
  const uint8_t byte = 1;
  const auto push = [&](CDataSink& sink) { sink.PushFrame({"image/jpeg", 0, &byte, 1}); };
  push(jpeg);                // before any break
  jpeg.MarkDiscontinuity();  // both sinks told of the same new connection
  raw.MarkDiscontinuity();
  jpeg.PushFrame({"image/jpeg", 0, &byte, 0x80000000u});  // dropped whole: takes no mark
  push(raw);                 // the first frame after the break
  push(jpeg);
  raw.MarkDiscontinuity();   // the next connection
  push(jpeg);
  std::vector<bool> marks;
  while (auto frame = reader->PopFrame()) marks.push_back(frame->Discontinuity());
  EXPECT_EQ(marks, (std::vector<bool>{false, true, false, true}));
}
