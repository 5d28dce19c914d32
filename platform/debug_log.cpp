/*
 * Writes leveled diagnostics to stderr, gated by a level read once from the TAVREL_DEBUG
 * environment variable.
 */
#include "platform/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {
int ConfiguredLevel() {
  static const int level = [] {
    const char* text = std::getenv("TAVREL_DEBUG");
    if (text == nullptr || *text == '\0') return 0;
    const int n = std::atoi(text);
    // If the variable is unset or empty the level is 0, and a positive number is taken as the
    // level; text that atoi reads as 0 or less, such as "0" or "yes", gives 1.
    return n > 0 ? n : 1;  // any other text: errors only
  }();
  return level;
}
}  // namespace

bool DebugLogEnabled(ELogLevel level) { return ConfiguredLevel() >= static_cast<int>(level); }

void DebugLog(ELogLevel level, const char* area, const char* format, ...) {
  if (!DebugLogEnabled(level)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  // Messages longer than 511 characters are cut short.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // One call per line, so that lines from several threads stay whole.
  std::fprintf(stderr, "tavrel %s: %s\n", area, text);
}

const char* CurrentExceptionText() {
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    // Because the string is thread_local, the returned pointer stays valid until this thread calls
    // again; with no exception in flight, or one not derived from std::exception, the fallback
    // text is returned.
    thread_local std::string what;
    what = e.what();
    return what.c_str();
  } catch (...) {
  }
  return "unknown exception";
}
