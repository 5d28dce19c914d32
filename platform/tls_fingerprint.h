#pragma once
#include <string>
#include <string_view>

// A certificate's SHA-256 fingerprint as users write it: 64 hexadecimal
// digits, in either letter case, with or without colons (and blanks)
// between them. Inside the program it is kept as 64 lower-case digits.

// True for an empty text (no pin: out is cleared) or a well-formed
// fingerprint (out gets its 64 lower-case digits); false otherwise.
bool NormalizeFingerprint(std::string_view text, std::string& out);

// 64 digits as the user sees and copies them: "AB:CD:...".
std::string ShowFingerprint(std::string_view digits);
