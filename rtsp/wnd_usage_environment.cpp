/*
 * Buffers console text under a lock and hands each completed line to the verbose debug log and the
 * observer, then drops it.
 */
#include "rtsp/wnd_usage_environment.h"

#include "platform/debug_log.h"

CWndUsageEnvironment::CWndUsageEnvironment() = default;

CWndUsageEnvironment& CWndUsageEnvironment::operator<<(std::string_view text) {
  std::lock_guard lk(lock_);
  console_.append(text);
  Flush();
  return *this;
}

// A completed line empties the buffer: the console keeps no history.
void CWndUsageEnvironment::Flush() {
  // Only text up to the last newline is emitted: after writing "a\nb", "a" goes out and "b" waits
  // for a later write.
  const size_t end = console_.rfind('\n');
  if (end == std::string::npos) return;
  size_t start = 0;
  while (start <= end) {
    const size_t nl = console_.find('\n', start);
    const std::string line = console_.substr(start, nl - start);
    DebugLog(ELogLevel::Verbose, "rtsp", "%s", line.c_str());
    if (observer_) observer_(line);
    start = nl + 1;
  }
  console_.erase(0, end + 1);
}
