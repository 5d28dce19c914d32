#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/sample_ring.h"
#include "platform/sound/looping_sound_buffer.h"

// The player's window in samples at one rate. With J = MaxAudioJitter_ms:
// silence is added when less than 60 ms is queued ahead of the play position
// (refilling to J + 60 ms), writing pauses once more than 2J + 60 ms is
// queued, and a tick never queues more than J + 1000 ms.
struct CJitterWindow {
  int32_t rate = 0;
  int32_t targetLead = 0;   // (J + 60) ms
  int32_t minimumLead = 0;  // J ms
  int32_t bufferSize = 0;   // (J + 1060) ms: the looping buffer
  int32_t maximumFill = 0;  // buffer size less two blocks
  int32_t periodMs = 0;     // the playback tick

  // Nothing when the window cannot work: a minimum lead below two blocks,
  // above the target lead less two blocks, or a buffer too small for target
  // lead, minimum lead and two blocks; also a rate outside 1..384000 Hz.
  static std::optional<CJitterWindow> Make(int32_t blockMs, int32_t targetLeadMs, int32_t minimumLeadMs,
                                           int32_t bufferMs, int32_t rate);
};

// One tick of playback: moves what waits in the ring into the looping buffer
// behind what is queued, keeping the queue inside the jitter window. Runs on
// the playback thread only; the ring is shared with the audio worker.
class CSoundFeeder {
 public:
  // Throws std::bad_alloc (the transfer buffer).
  CSoundFeeder(CSampleRing& ring, CLoopingSoundBuffer& buffer, const CJitterWindow& window);

  // Zeroes the buffer and plays it from 0 with the target lead of silence
  // queued. False when the buffer refuses.
  bool Begin();
  // False when the buffer fails: playback ends.
  bool Tick();
  void End();

  // What the last tick left queued ahead of the play position, in samples.
  int32_t Queued() const { return queued_; }
  bool OverrunPending() const { return overrunMark_ > 0; }

 private:
  int32_t QueuedNow(int32_t play);
  bool Write(const int16_t* samples, int32_t count);  // null: silence

  CSampleRing& ring_;
  CLoopingSoundBuffer& buffer_;
  const CJitterWindow window_;
  std::unique_ptr<int16_t[]> transfer_;
  int32_t writePos_ = 0;     // next sample to fill in the buffer
  int32_t lastPlay_ = 0;     // play position at the last tick
  int32_t queued_ = 0;       // queued after the last tick
  int32_t overrunMark_ = 0;  // queued amount when an overrun was seen; 0 = none
};
