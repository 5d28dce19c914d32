#pragma once
#include <cstdint>

// Tells the video channel what a compressed frame holds before it is
// decoded, from the frame's first start code (00 00 01 xx) alone.
class CFrameAnalyzer {
 public:
  virtual ~CFrameAnalyzer() = default;

  // Both flags are cleared first. True when the NAL unit type is known.
  bool AnalyzeH264(const uint8_t* data, int32_t size, bool& isParameterSet, bool& isKeyFrame) const;
  // Key frames are IRAP pictures (NAL types 16-21); parameter sets, SEI and
  // other units that are no picture count as parameter sets.
  bool AnalyzeH265(const uint8_t* data, int32_t size, bool& isParameterSet, bool& isKeyFrame) const;
  // True for a video object (key) or a VOP start code. isParameterSet stays false.
  bool AnalyzeMpeg4(const uint8_t* data, int32_t size, bool& isParameterSet, bool& isKeyFrame) const;

  // The byte after the first 00 00 01 that has a byte behind it; 0 when none.
  static uint8_t FirstStartCodeValue(const uint8_t* data, int32_t size);
};
