#include "rtsp/wnd_usage_environment.h"


CWndUsageEnvironment::CWndUsageEnvironment() = default;

CWndUsageEnvironment& CWndUsageEnvironment::operator<<(std::string_view text) {
  std::lock_guard lk(lock_);
  console_.append(text);
  Flush();
  return *this;
}

// A completed line empties the buffer: the console keeps no history.
void CWndUsageEnvironment::Flush() {
  const size_t end = console_.rfind('\n');
  if (end == std::string::npos) return;
  if (observer_) {
    size_t start = 0;
    while (start <= end) {
      const size_t nl = console_.find('\n', start);
      observer_(console_.substr(start, nl - start));
      start = nl + 1;
    }
  }
  console_.erase(0, end + 1);
}
