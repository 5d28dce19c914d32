#include <SDL.h>

#include <new>

#include "platform/sdl/sdl_subsystem.h"
#include "platform/sound/sound_device.h"

namespace {

// About 16 ms per device block: two blocks at most pass between two of the
// player's 30 ms ticks, well inside its 60 ms refill margin. A power of two
// that divides the rate into whole milliseconds also keeps SDL's file and
// dummy drivers on wall time.
uint16_t BlockSamples(int32_t rate) {
  uint16_t samples = 64;
  while (samples < 4096 && int64_t{samples} * 2 * 1000 <= int64_t{rate} * 16)
    samples = static_cast<uint16_t>(samples * 2);
  return samples;
}

// A looping buffer played by a device stream of its own. The stream is
// closed (and SDL's thread joined) before the buffer's storage goes.
class CSdlSoundBuffer final : public CLoopingSoundBuffer {
 public:
  explicit CSdlSoundBuffer(uint32_t bytes) : CLoopingSoundBuffer(bytes) {}

  ~CSdlSoundBuffer() override {
    if (device_ != 0) {
      std::lock_guard lk(SdlGlobalLock());
      SDL_CloseAudioDevice(device_);
    }
    if (audioInit_) SdlQuitSubSystem(SDL_INIT_AUDIO);
    ForgetThreadState();
  }

  bool Open(int32_t rate) {
    if (!SdlInitSubSystem(SDL_INIT_AUDIO)) return false;
    audioInit_ = true;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = BlockSamples(rate);
    want.callback = &CSdlSoundBuffer::Pull;
    want.userdata = this;
    SDL_AudioSpec have{};
    {
      std::lock_guard lk(SdlGlobalLock());
      // No changes allowed: SDL converts to whatever the hardware wants.
      device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (device_ == 0) return false;
    // The stream runs from now on; the buffer gives silence until played.
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  // SDL keeps per-thread state (its error text) for every thread that calls
  // it and frees it only for threads of its own; ours (the audio worker)
  // end without SDL knowing, so they drop it after each use.
  static void ForgetThreadState() { SDL_TLSCleanup(); }

 private:
  static void Pull(void* self, Uint8* stream, int len) {
    static_cast<CSdlSoundBuffer*>(self)->Render(stream, len > 0 ? static_cast<uint32_t>(len) : 0);
  }

  SDL_AudioDeviceID device_ = 0;
  bool audioInit_ = false;
};

class CSdlSoundDevice final : public ISoundDevice {
 public:
  std::unique_ptr<CLoopingSoundBuffer> CreateBuffer(int32_t rate, uint32_t bytes) override {
    if (rate <= 0 || bytes < 2) return nullptr;
    std::unique_ptr<CSdlSoundBuffer> buffer;
    try {
      buffer = std::make_unique<CSdlSoundBuffer>(bytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    const bool opened = buffer->Open(rate);
    CSdlSoundBuffer::ForgetThreadState();
    if (!opened) return nullptr;
    return buffer;
  }
};

}  // namespace

ISoundDevice& DefaultSoundDevice() {
  static CSdlSoundDevice device;
  return device;
}
