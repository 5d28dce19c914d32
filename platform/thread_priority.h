#pragma once

// Win32-style relative priorities; the numeric values keep the order the
// callers rely on.
enum class EThreadPriority : int {
  Normal = 0,
  AboveNormal = 1,
  Highest = 2,
  TimeCritical = 15,
};

// Applies the priority to the calling thread as far as the system allows.
// Refusal (no privilege) is not an error. Returns true when applied.
bool SetCurrentThreadPriority(EThreadPriority priority);
