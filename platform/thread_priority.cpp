#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
int NiceFor(EThreadPriority priority) {
  switch (priority) {
    case EThreadPriority::AboveNormal: return -2;
    case EThreadPriority::Highest: return -4;
    case EThreadPriority::TimeCritical: return -8;
    case EThreadPriority::Normal: break;
  }
  return 0;
}
}  // namespace

bool SetCurrentThreadPriority(EThreadPriority priority) {
  // On Linux the nice value is per thread when addressed by thread id.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, tid, NiceFor(priority)) == 0;
}
