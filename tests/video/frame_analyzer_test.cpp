/*
 * Checks CFrameAnalyzer's H.264 and MPEG-4 frame classification against tables of short byte
 * strings. Each case gives the expected return value, which says whether the unit was recognised,
 * and the two out flags for a parameter set and a key frame. Both flags start true, so a call that
 * leaves a flag unset shows up as a failure. Only the first start code in the buffer decides the
 * result.
 */
#include "video/frame_analyzer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// known is the expected return value; parameterSet and key are the values the out flags must hold
// after the call.
struct AnalyzerCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool known, parameterSet, key;
};

// Lets gtest print a failing case by its name rather than as a raw byte dump.
void PrintTo(const AnalyzerCase& c, std::ostream* os) { *os << c.name; }

class H264Analysis : public ::testing::TestWithParam<AnalyzerCase> {};
class Mpeg4Analysis : public ::testing::TestWithParam<AnalyzerCase> {};

TEST_P(H264Analysis, FlagsFollowFirstNalUnitType) {
  const auto& c = GetParam();
  CFrameAnalyzer analyzer;
  bool parameterSet = true, key = true;  // must be cleared
  EXPECT_EQ(analyzer.AnalyzeH264(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), parameterSet, key), c.known);
  EXPECT_EQ(parameterSet, c.parameterSet);
  EXPECT_EQ(key, c.key);
}

TEST_P(Mpeg4Analysis, FlagsFollowFirstStartCode) {
  const auto& c = GetParam();
  CFrameAnalyzer analyzer;
  bool parameterSet = true, key = true;
  EXPECT_EQ(analyzer.AnalyzeMpeg4(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), parameterSet, key), c.known);
  // The MPEG-4 analysis is expected to clear parameterSet in every case, so this test ignores
  // c.parameterSet.
  EXPECT_FALSE(parameterSet);
  EXPECT_EQ(key, c.key);
}

// The unit type is the low five bits of the byte after 00 00 01; for example, 0x65 & 0x1F = 5 and
// 0x67 & 0x1F = 7. The table expects types 6, 7, 8 and 13 to count as parameter sets, and type 9
// (0x09) to be unknown. A start code with no byte after it, or no start code at all, is also
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, H264Analysis,
    ::testing::Values(AnalyzerCase{"idr", {0, 0, 1, 0x65, 0x88}, true, false, true},
                      AnalyzerCase{"idr_four_byte_code", {0, 0, 0, 1, 0x65, 0x88}, true, false, true},
                      AnalyzerCase{"non_idr", {0, 0, 1, 0x41, 0x9a}, true, false, false},
                      AnalyzerCase{"partition_b", {0, 0, 1, 0x03, 0}, true, false, false},
                      AnalyzerCase{"auxiliary", {0, 0, 1, 0x13, 0}, true, false, false},
                      AnalyzerCase{"sps", {0, 0, 1, 0x67, 0x42}, true, true, false},
                      AnalyzerCase{"pps", {0, 0, 1, 0x68, 0xce}, true, true, false},
                      AnalyzerCase{"sei", {0, 0, 1, 0x06, 0x05}, true, true, false},
                      AnalyzerCase{"sps_extension", {0, 0, 1, 0x0d, 0}, true, true, false},
                      AnalyzerCase{"access_unit_delimiter", {0, 0, 1, 0x09, 0xf0}, false, false, false},
                      AnalyzerCase{"leading_garbage", {7, 0, 0, 1, 0x65, 1}, true, false, true},
                      AnalyzerCase{"only_first_code_counts", {0, 0, 1, 0x41, 0, 0, 1, 0x65}, true, false, false},
                      AnalyzerCase{"shorter_than_four", {0, 0, 1}, false, false, false},
                      AnalyzerCase{"code_ends_at_last_byte", {9, 9, 0, 0, 1}, false, false, false},
                      AnalyzerCase{"no_start_code", {1, 2, 3, 4, 5, 6}, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the byte after 00 00 01 is used whole: 0xb6 is known but not key, 0x01 and 0x1f are key,
// and 0x00, 0xb0 and 0x20 are unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, Mpeg4Analysis,
    ::testing::Values(AnalyzerCase{"vop", {0, 0, 1, 0xb6, 0x10}, true, false, false},
                      AnalyzerCase{"video_object_1", {0, 0, 1, 0x01, 0}, true, false, true},
                      AnalyzerCase{"video_object_1f", {0, 0, 1, 0x1f, 0}, true, false, true},
                      AnalyzerCase{"video_object_0", {0, 0, 1, 0x00, 0}, false, false, false},
                      AnalyzerCase{"visual_object_sequence", {0, 0, 1, 0xb0, 1}, false, false, false},
                      AnalyzerCase{"video_object_layer", {0, 0, 1, 0x20, 1}, false, false, false},
                      AnalyzerCase{"too_short", {0, 0, 1}, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A null pointer with a nonzero size must return false and still clear both flags.
TEST(FrameAnalyzer, NullDataIsUnknown) {
  CFrameAnalyzer analyzer;
  bool parameterSet = true, key = true;
  EXPECT_FALSE(analyzer.AnalyzeH264(nullptr, 100, parameterSet, key));
  EXPECT_FALSE(parameterSet || key);
}

}  // namespace
