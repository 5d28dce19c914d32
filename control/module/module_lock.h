#pragma once
#include "platform/com/com_types.h"

// The module's lock count: live objects and LockServer calls. The module may
// be unloaded only while it is 0.
class CModuleLock {
 public:
  static void Lock();
  static void Unlock();
  static LONG Count();
};
