/*
 * Fills the buffer by calling getrandom until every byte is written, as one call may return fewer
 * than asked.
 */
#include "platform/system_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

bool SystemRandomBytes(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
