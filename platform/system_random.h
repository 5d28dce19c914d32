#pragma once
#include <cstddef>

// Bytes from the system's random source (getrandom), for values a peer must
// not guess. Blocks only until the kernel's pool is first seeded. False when
// the source cannot give them: the caller then has no value, never a weaker
// one. Any thread.
bool SystemRandomBytes(void* out, size_t size);
