/*
 * Turns one gathered state of the session into overlay text lines. These are a common line, two
 * video lines when a video channel has a codec name, and one audio line on the same terms. Each
 * line carries its offset and background colour.
 */
#include "stats/statistics_overlay.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n < 0) return {};
  // vsnprintf returns the full length wanted, so longer text is cut to the 511 characters that
  // fit.
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// The minimum still holds its "no value yet" marker until the first rate.
double ShownMin(const CRateCounter& c) { return c.Min() == CRateCounter::kUnsetMin ? 0.0 : c.Min(); }

double FillPercent(int32_t length, uint32_t maxFrames) {
  if (maxFrames == 0) return 0.0;
  // Example: 5 queued frames with maxFrames 20 show as 25%; a maxFrames of 0 shows 0.
  return static_cast<uint32_t>(length) * 100.0 / maxFrames;
}

}  // namespace

std::vector<COverlayLine> FormatOverlay(const COverlayInput& in) {
  std::vector<COverlayLine> lines;
  // Any value but "1" gives no lines.
  if (in.showStatistics != "1") return lines;

  // Shows the setting only when the video codec applies the skip; otherwise 0.
  const int skip = in.hasVideoChannel && in.videoShowsSkip ? in.skipPFrames : 0;
  lines.push_back({Format("Common: Protocol %s Skip %d", in.protocolLabel.c_str(), skip), 10, 70, 100, 100, 100});

  const CStreamStatistics::Snapshot& s = in.stats;
  if (in.hasVideoChannel && !in.videoCodec.empty()) {
    const CRateCounter& f = s.videoFrames;
    lines.push_back({Format("Video: Fill %.0f%%  Decoder '%s'  Frames %d  Bad %d  Rate: Act %.1f  Mean %.1f  Min %.1f  "
                            "Max %.1f",
                            FillPercent(in.videoFill, in.maxFrames), in.videoCodec.c_str(), f.Total(), s.badFrames,
                            f.Act(), f.Mean(), ShownMin(f), f.Max()),
                     10, 50, 150, 100, 100});
    lines.push_back({Format("GOP %d Size: Width %d  Height %d Dec: Hold %d  Delay %.1f ", s.gopLength, in.width,
                            in.height, s.pendingArrivals, s.decodeDelay.Mean()),
                     53, 30, 150, 100, 100});
  }
  if (in.hasAudioChannel && !in.audioCodec.empty()) {
    const CRateCounter& a = s.audioFrames;
    // Samples is the audio sample total, while the rates are of audio frames.
    lines.push_back({Format("Audio:  Fill %.0f%%  Decoder '%s'  Samples %d  Rate: Act. %.1f  Mean %.1f  Min %.1f  "
                            "Max %.1f",
                            FillPercent(in.audioFill, in.maxFrames), in.audioCodec.c_str(), s.audioSamples.Total(),
                            a.Act(), a.Mean(), ShownMin(a), a.Max()),
                     10, 10, 100, 150, 100});
  }
  return lines;
}
