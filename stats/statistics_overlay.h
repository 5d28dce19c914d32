#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stats/stream_statistics.h"

// What one paint of the statistics overlay shows, gathered by the control
// from the session without blocking any worker.
struct COverlayInput {
  std::string showStatistics;  // the ShowStatistics setting; "1" shows the overlay
  std::string protocolLabel;   // "HTTP", "TCP", "UDP" or ""
  int32_t skipPFrames = 0;
  uint32_t maxFrames = 20;
  bool hasVideoChannel = false;
  std::string videoCodec;
  bool videoShowsSkip = false;  // the codec skips P-frames (the Skip figure is shown)
  int32_t videoFill = 0;  // queue length last seen by the video worker
  int32_t width = 0, height = 0;
  bool hasAudioChannel = false;
  std::string audioCodec;
  int32_t audioFill = 0;  // queue length last seen by the audio worker
  CStreamStatistics::Snapshot stats;
};

// One text line: left-bottom aligned at (left + dx, bottom - dyFromBottom),
// black text on the background colour r, g, b.
struct COverlayLine {
  std::string text;
  int dx = 0;
  int dyFromBottom = 0;
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const COverlayLine&) const = default;
};

// The lines to draw, top line first; empty when the overlay is off.
std::vector<COverlayLine> FormatOverlay(const COverlayInput& in);
