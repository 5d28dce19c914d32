/*
 * Tests the two text forms of a SHA-256 fingerprint. ShowFingerprint gives the colon form.
 * NormalizeFingerprint accepts either form, with blanks and any letter case, and gives 64
 * lower-case digits, or an empty pin for empty input. The output is checked only on success.
 */
#include "platform/tls_fingerprint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kDigits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(TlsFingerprint, ColonsBlanksAndLetterCaseAreIgnored) {
  std::string shown = ShowFingerprint(kDigits);
  EXPECT_EQ(shown.substr(0, 12), "01:23:45:67:");
  // 32 bytes as two digits each plus 31 colons: 64 + 31 = 95.
  EXPECT_EQ(shown.size(), 95u);
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::string normalized;
  };
  const Case cases[] = {
      {"plain", kDigits, true, kDigits},
      {"as shown", shown, true, kDigits},
      {"upper case, blanks", " 0123456789ABCDEF 0123456789ABCDEF:0123456789abcdef0123456789abcdef ", true, kDigits},
      {"empty means no pin", "", true, ""},
      {"one digit short", kDigits.substr(1), false, ""},
      {"one digit long", kDigits + "0", false, ""},
      {"not hexadecimal", kDigits.substr(1) + "g", false, ""},
      {"SHA-1 length", kDigits.substr(0, 40), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = "unchanged";
    ASSERT_EQ(NormalizeFingerprint(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.normalized);
    }
  }
}

}  // namespace
