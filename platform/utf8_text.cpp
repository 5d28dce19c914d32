/*
 * Decodes one UTF-8 code point. It reads at most the continuation bytes its lead byte announces,
 * stopping early at the text's end or at a non-continuation byte. i must be inside the text.
 */
#include "platform/utf8_text.h"

#include <cstdint>

size_t DecodeUtf8At(std::string_view in, size_t i, char32_t* codePoint) {
  const auto c = uint8_t(in[i]);
  char32_t cp;
  size_t extra;
  if (c < 0x80) {
    *codePoint = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    cp = c & 0x1F;
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    cp = c & 0x0F;
    extra = 2;
  } else if (c >= 0xF0 && c <= 0xF4) {
    cp = c & 0x07;
    extra = 3;
  } else {
    *codePoint = U'\uFFFD';
    return 1;
  }
  size_t k = 1;
  for (; k <= extra && i + k < in.size(); ++k) {
    const auto d = uint8_t(in[i + k]);
    if ((d & 0xC0) != 0x80) break;
    // Example: E2 82 AC builds 0x2, 0x82, then 0x20AC, ending with k at 3.
    cp = (cp << 6) | (d & 0x3F);
  }
  const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
  const bool bad = k != extra + 1 || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
  *codePoint = bad ? U'\uFFFD' : cp;
  return k;
}
