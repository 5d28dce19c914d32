#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// The RTSP receiver's diagnostic console: the session's progress lines and
// its reception report are formed here and dropped line by line. Nothing is
// written anywhere unless an observer is set (tests, a debug log). Any
// thread may write; a line is complete at its "\n", so write whole lines
// in one call when threads may interleave.
class CWndUsageEnvironment {
 public:
  using LineObserver = std::function<void(const std::string& line)>;

  CWndUsageEnvironment();
  // Set before the receiver starts; called with each completed line (without "\n").
  void SetLineObserver(LineObserver observer) { observer_ = std::move(observer); }

  CWndUsageEnvironment& operator<<(std::string_view text);
  CWndUsageEnvironment& operator<<(const char* text) { return *this << std::string_view(text); }
  CWndUsageEnvironment& operator<<(const std::string& text) { return *this << std::string_view(text); }

 private:
  void Flush();

  LineObserver observer_;
  std::mutex lock_;  // guards console_
  std::string console_;
};
