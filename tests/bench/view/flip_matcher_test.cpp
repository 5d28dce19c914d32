/*
 * Tests the pairing of logged colour flips with colour changes seen on screen, and the parsing of
 * camera log lines into flips. MatchFlips yields a delay in milliseconds for each matched flip and
 * a count of flips left unmatched.
 */
#include "bench/view/flip_matcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace benchview {
namespace {

struct CMatchCase {
  const char* name;
  std::vector<CFlip> flips;
  std::vector<CShownChange> changes;
  std::vector<double> ms;
  int missed;
};

// Times are microseconds: a white flip at 1000 shown at 5000 gives 4.0 ms.
TEST(FlipMatcherTest, PairsEachFlipWithTheFirstLaterChangeToItsColour) {
  constexpr bool W = true, B = false;
  const std::vector<CMatchCase> cases = {
      {"each shown", {{1, W, 1000}, {1, B, 600000}}, {{5000, W}, {610000, B}}, {4.0, 10.0}, 0},
      // Changes before the first flip (the window appearing) are not flips.
      {"earlier changes ignored", {{1, W, 100000}}, {{20000, W}, {50000, B}, {130000, W}}, {30.0}, 0},
      // The white phase never reached the screen: the next white is the next flip's.
      {"a skipped phase",
       {{1, W, 0}, {1, B, 500000}, {1, W, 1000000}},
       {{520000, B}, {1010000, W}},
       {20.0, 10.0},
       1},
      {"never shown", {{1, W, 0}, {1, B, 500000}}, {{10000, W}}, {10.0}, 1},
      {"a change shown before its flip was logged is not that flip's", {{1, W, 10000}}, {{9000, W}}, {}, 1},
  };
  for (const CMatchCase& c : cases) {
    const CFlipDelays d = MatchFlips(c.flips, c.changes);
    EXPECT_EQ(d.ms, c.ms) << c.name;
    EXPECT_EQ(d.missed, c.missed) << c.name;
  }
}

// Only well-formed FLIP lines become flips; READY, PLAY and the short FLIP line give none.
TEST(FlipMatcherTest, ReadsTheCamerasFlipLines) {
  const std::vector<CFlip> flips =
      FlipsOf({"READY 5544", "PLAY 2", "FLIP 2 white 123456789012", "FLIP 2 black 123456800000", "FLIP x"});
  ASSERT_EQ(flips.size(), 2u);
  EXPECT_EQ(flips[0].client, 2);
  EXPECT_TRUE(flips[0].white);
  EXPECT_EQ(flips[0].us, 123456789012);
  EXPECT_FALSE(flips[1].white);
}

}  // namespace
}  // namespace benchview
