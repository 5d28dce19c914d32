#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/media_format.h"

// What a track of a recording holds: the codec (libavcodec's name) and, for
// video, the header bytes and the picture size; for sound, rate and channels.
// Two units of one track with equal shapes go into one file.
struct CTrackShape {
  EMedium medium = EMedium::Video;
  std::string codec;              // "h264", "pcm_mulaw" ...
  std::vector<uint8_t> extradata;  // parameter sets (Annex B) or the MPEG-4 VOL
  int32_t width = 0;
  int32_t height = 0;
  int32_t rate = 0;
  int32_t channels = 0;

  // A change that a player cannot follow inside one file.
  bool NeedsNewFile(const CTrackShape& other) const {
    return codec != other.codec || width != other.width || height != other.height || rate != other.rate ||
           channels != other.channels;
  }
};

// One packet of a recording: a whole picture (all NAL units of one access
// unit, start codes kept) or one sound payload, bytes as the camera sent them.
// Built once on the recorder's reading thread, then shared read-only.
struct CRecordedUnit {
  EMedium medium = EMedium::Video;
  std::vector<uint8_t> data;
  int64_t timestampUs = 0;  // on the connection's own clock
  int64_t arrivalUs = 0;    // steady clock, when it was taken from the queue
  int64_t durationUs = 0;   // sound only
  bool key = false;
  bool discontinuity = false;  // first unit of its medium after a new connection
  std::shared_ptr<const CTrackShape> shape;
};

using CRecordedUnitPtr = std::shared_ptr<const CRecordedUnit>;
