#pragma once
#include <mutex>

// Recursive lock: a holder may enter it again (the audio ring, the transport's
// reconnect that calls Stop and Start inside its own lock).
using CCriticalSection = std::recursive_mutex;
// The session lock also needs timed entry, so that a timer callback waiting
// for it can give up when its timer is cancelled.
using CTimedCriticalSection = std::recursive_timed_mutex;
using CAutoLock = std::lock_guard<std::recursive_mutex>;
