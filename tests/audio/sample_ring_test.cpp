#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "audio/sample_ring.h"

namespace {

std::vector<int16_t> Ramp(int first, int count) {
  std::vector<int16_t> v(static_cast<size_t>(count));
  std::iota(v.begin(), v.end(), static_cast<int16_t>(first));
  return v;
}

std::vector<int16_t> PeekAll(const CSampleRing& ring) {
  std::vector<int16_t> out(static_cast<size_t>(ring.Capacity()) + 1);
  out.resize(static_cast<size_t>(ring.Peek(out.data(), static_cast<int32_t>(out.size()))));
  return out;
}

// Each step: write `write` new samples (continuing the ramp), then consume
// `consume`; the ring then holds the newest `available` samples not consumed.
struct Step {
  int write;
  int consume;
  int available;
};

TEST(SampleRing, AvailableAndDropOldestAcrossTheWrap) {
  const Step steps[] = {
      {3, 0, 3},   // write < capacity
      {4, 2, 5},   // wraps nowhere yet
      {3, 0, 8},   // exactly full: write == read, full
      {0, 0, 8},   // an empty frame leaves a full ring full
      {2, 0, 8},   // full ring: the two oldest go
      {0, 5, 3},   // write > read after the wrap
      {6, 0, 8},   // over by one: the oldest goes
      {20, 0, 8},  // larger than the ring: its last 8 samples, full
      {0, 8, 0},   // empty: write == read, not full
  };
  CSampleRing ring;
  ASSERT_TRUE(ring.Allocate(8));
  std::vector<int16_t> expected;  // what the ring should hold, oldest first
  int next = 1;
  for (const auto& s : steps) {
    const auto frame = Ramp(next, s.write);
    next += s.write;
    ring.Write(frame.data(), s.write);
    expected.insert(expected.end(), frame.begin(), frame.end());
    if (expected.size() > 8) expected.erase(expected.begin(), expected.end() - 8);
    ring.Consume(s.consume);
    expected.erase(expected.begin(), expected.begin() + s.consume);
    SCOPED_TRACE("after writing " + std::to_string(s.write) + " and consuming " + std::to_string(s.consume));
    EXPECT_EQ(ring.Available(), s.available);
    EXPECT_EQ(PeekAll(ring), expected);
  }
}

TEST(SampleRing, ConsumingMoreThanAvailableChangesNothing) {
  CSampleRing ring;
  ASSERT_TRUE(ring.Allocate(10));
  const auto frame = Ramp(1, 4);
  ring.Write(frame.data(), 4);
  ring.Consume(5);
  EXPECT_EQ(ring.Available(), 4);
  int16_t two[2] = {};
  EXPECT_EQ(ring.Peek(two, 2), 2);  // a peek takes nothing
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(ring.Available(), 4);
}

TEST(SampleRing, NotReadyRingTakesAndGivesNothing) {
  CSampleRing ring;
  const auto frame = Ramp(1, 4);
  ring.Write(frame.data(), 4);
  EXPECT_EQ(PeekAll(ring).size(), 0u);
  EXPECT_FALSE(ring.Allocate(0));
  EXPECT_FALSE(ring.Ready());
  ASSERT_TRUE(ring.Allocate(4));
  ring.Write(frame.data(), 4);
  ring.Reset();
  EXPECT_FALSE(ring.Ready());
  EXPECT_EQ(ring.Available(), 0);
  EXPECT_EQ(ring.Capacity(), 0);
}

}  // namespace
