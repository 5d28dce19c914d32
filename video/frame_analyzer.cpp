/*
 * Classifies a compressed frame by the byte after its first 00 00 01 start code. H.264 reads the
 * low five bits as NAL type, H.265 the six bits above the lowest, and MPEG-4 the whole byte. Each
 * call sorts the frame into key frame, other picture, parameter set or unknown.
 */
#include "video/frame_analyzer.h"

uint8_t CFrameAnalyzer::FirstStartCodeValue(const uint8_t* data, int32_t size) {
  if (data == nullptr) return 0;
  // i + 4 <= size keeps the value byte inside the buffer, so a size of 3 or less gives 0; a
  // four-byte 00 00 00 01 code is found from its second byte.
  for (int32_t i = 0; i + 4 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return data[i + 3];
  return 0;
}

bool CFrameAnalyzer::AnalyzeH264(const uint8_t* data, int32_t size, bool& isParameterSet, bool& isKeyFrame) const {
  isParameterSet = false;
  isKeyFrame = false;
  switch (FirstStartCodeValue(data, size) & 0x1F) {
    case 5:
      isKeyFrame = true;
      return true;
    case 1: case 2: case 3: case 4: case 19:
      return true;
    case 6: case 7: case 8: case 13:
      isParameterSet = true;
      return true;
    default:
      return false;
  }
}

bool CFrameAnalyzer::AnalyzeH265(const uint8_t* data, int32_t size, bool& isParameterSet, bool& isKeyFrame) const {
  isParameterSet = false;
  isKeyFrame = false;
  // For example, byte 0x26 shifts to 0x13, which is 19, an IRAP type, so the frame is a key frame.
  const int type = (FirstStartCodeValue(data, size) >> 1) & 0x3F;
  if (type >= 16 && type <= 21) {
    isKeyFrame = true;
    return true;
  }
  if (type <= 9) return true;  // the other picture slices
  if (type >= 32 && type <= 40) {
    isParameterSet = true;  // VPS, SPS, PPS, delimiters, SEI
    return true;
  }
  return false;
}

bool CFrameAnalyzer::AnalyzeMpeg4(const uint8_t* data, int32_t size, bool& isParameterSet, bool& isKeyFrame) const {
  isParameterSet = false;
  isKeyFrame = false;
  const uint8_t value = FirstStartCodeValue(data, size);
  // A value of 0, meaning no start code, fails both tests and returns false.
  if (value >= 0x01 && value <= 0x1F) {
    isKeyFrame = true;
    return true;
  }
  return value == 0xB6;
}
