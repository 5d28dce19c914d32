#pragma once
#include <cstdint>
#include <memory>

#include "platform/sound/looping_sound_buffer.h"

// Where a player gets its looping buffer: one device stream per buffer, so
// several players in one process play side by side.
class ISoundDevice {
 public:
  virtual ~ISoundDevice() = default;
  // A stopped, silent buffer of `bytes` bytes of mono 16-bit samples played
  // at `rate`; null when the device cannot be opened (no sound hardware,
  // no driver, a rate it refuses, no memory). Any thread; the buffer closes
  // its stream when destroyed.
  virtual std::unique_ptr<CLoopingSoundBuffer> CreateBuffer(int32_t rate, uint32_t bytes) = 0;
};

// The default output device, through SDL's audio (SDL_AUDIODRIVER and the
// other SDL variables of the environment choose it).
ISoundDevice& DefaultSoundDevice();
