#pragma once
#include <cstdint>

// Milliseconds since an arbitrary start, wrapping at 2^32. Callers take
// differences as unsigned numbers.
uint32_t TimeGetTime();
