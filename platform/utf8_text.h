#pragma once
#include <cstddef>
#include <string_view>

// Decodes the code point that starts at text[i] and returns the bytes it
// took (at least 1). A malformed sequence (bad lead byte, missing
// continuation, overlong form, surrogate, beyond U+10FFFF) gives U+FFFD and
// skips the lead byte with the continuation bytes that were read.
size_t DecodeUtf8At(std::string_view text, size_t i, char32_t* codePoint);
