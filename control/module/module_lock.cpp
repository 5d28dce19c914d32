/*
 * A single process-wide atomic counter backs CModuleLock's static calls.
 */
#include "control/module/module_lock.h"

#include <atomic>

namespace {
std::atomic<LONG> g_locks{0};
}

void CModuleLock::Lock() { ++g_locks; }
void CModuleLock::Unlock() { --g_locks; }
LONG CModuleLock::Count() { return g_locks.load(); }
