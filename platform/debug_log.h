#pragma once

// A levelled diagnostic log to stderr, off unless TAVREL_DEBUG is set to a
// level (read once). It exists for errors that are otherwise dropped on
// purpose; no text given to it may carry credentials.
enum class ELogLevel {
  Error = 1,    // failures that end a thread, a connect, a decoder
  Info = 2,     // connection events, retries
  Verbose = 3,  // per-frame faults and the receivers' console lines
};

bool DebugLogEnabled(ELogLevel level);

// One line "tavrel <area>: <text>", written whole.
void DebugLog(ELogLevel level, const char* area, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The text of the exception being handled, for a catch (...) block.
const char* CurrentExceptionText();

// Runs fn; an exception it throws is dropped and logged as "<where>: <text>".
// For thread entries and callbacks from libraries, which must never throw.
template <typename Fn>
bool RunCatching(const char* area, const char* where, Fn&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    DebugLog(ELogLevel::Error, area, "%s: %s", where, CurrentExceptionText());
    return false;
  }
}
