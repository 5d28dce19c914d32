#pragma once
#include <cstdint>
#include <mutex>

// SDL counts its subsystems' users, but its init, quit, hint and device
// open/close calls share process-wide state without a lock of their own. The
// window layer (UI thread) and the sound layer (audio worker, session thread)
// meet there, so both take this lock around those calls.
std::mutex& SdlGlobalLock();

// SDL_InitSubSystem / SDL_QuitSubSystem under the lock. Every successful
// init is balanced by one quit of the same flags.
bool SdlInitSubSystem(uint32_t flags);
void SdlQuitSubSystem(uint32_t flags);
// SdlInitSubSystem for a caller that holds the lock already (to set hints
// that the init must see).
bool SdlInitSubSystemLocked(uint32_t flags);
