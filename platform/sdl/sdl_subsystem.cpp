/*
 * Serialises SDL subsystem start and stop behind one process-wide mutex. Callers that already hold
 * SdlGlobalLock use the Locked variant, because std::mutex is not recursive and locking it again
 * would deadlock.
 */
#include "platform/sdl/sdl_subsystem.h"

#include <SDL.h>

std::mutex& SdlGlobalLock() {
  static std::mutex lock;
  return lock;
}

bool SdlInitSubSystem(uint32_t flags) {
  std::lock_guard lk(SdlGlobalLock());
  return SdlInitSubSystemLocked(flags);
}

bool SdlInitSubSystemLocked(uint32_t flags) {
  // SDL must not take over SIGINT/SIGTERM from the host.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(flags) == 0;
}

void SdlQuitSubSystem(uint32_t flags) {
  std::lock_guard lk(SdlGlobalLock());
  SDL_QuitSubSystem(flags);
}
