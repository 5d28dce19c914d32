/*
 * Converts a fingerprint as the user writes it into the internal 64 lower-case digits, and those
 * digits back into colon-separated upper case for display.
 */
#include "platform/tls_fingerprint.h"

#include "platform/ascii_text.h"

namespace {
constexpr size_t kDigits = 64;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
}  // namespace

bool NormalizeFingerprint(std::string_view text, std::string& out) {
  std::string digits;
  for (const char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    const char lower = AsciiLower(c);
    // Refuses the 65th digit at once. out stays untouched on any failure, because digits is local.
    if (!IsHexDigit(lower) || digits.size() == kDigits) return false;
    digits += lower;
  }
  if (!digits.empty() && digits.size() != kDigits) return false;
  out = std::move(digits);
  return true;
}

std::string ShowFingerprint(std::string_view digits) {
  std::string shown;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Example: "abcd" becomes "AB:CD".
    if (i > 0 && i % 2 == 0) shown += ':';
    const char c = digits[i];
    shown += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return shown;
}
