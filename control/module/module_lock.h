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

// Holds one lock for its lifetime (a member of every object the module hands out).
class CModuleLockHolder {
 public:
  CModuleLockHolder() { CModuleLock::Lock(); }
  ~CModuleLockHolder() { CModuleLock::Unlock(); }
  CModuleLockHolder(const CModuleLockHolder&) = delete;
  CModuleLockHolder& operator=(const CModuleLockHolder&) = delete;
};
