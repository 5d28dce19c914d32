/*
 * Decodes base64, skipping any character outside the alphabet, using a table built at compile
 * time.
 */
#include "rtsp/base64_decoder.h"

#include <array>

namespace {
constexpr uint8_t kSkip = 0xFF;
constexpr uint8_t kPad = 0xFE;

constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kSkip;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  t['='] = kPad;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = MakeTable();
}  // namespace

std::vector<uint8_t> DecodeBase64(std::string_view text) {
  // Three bytes per four characters, minus one for each trailing '=': eight characters ending in
  // "==" give 4, and under four characters give 0. The output never grows past this.
  size_t capacity = text.size() / 4 * 3;
  if (!text.empty() && text.back() == '=') --capacity;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --capacity;
  if (text.size() < 4) capacity = 0;

  std::vector<uint8_t> out;
  out.reserve(capacity);
  uint8_t group[4];
  int filled = 0;
  for (const char c : text) {
    const uint8_t v = kTable[static_cast<uint8_t>(c)];
    if (v == kSkip) continue;
    group[filled++] = v;
    if (filled < 4) continue;
    filled = 0;
    uint32_t bits = 0;
    for (const uint8_t g : group) bits = (bits << 6) | (g == kPad ? 0u : g);
    // Padding where data must be ("==xx") yields nothing.
    const int bytes = group[0] == kPad || group[1] == kPad ? 0 : group[3] != kPad ? 3 : group[2] == kPad ? 1 : 2;
    // Shifts of 16, 8 and 0 take the 24 bits' bytes from high to low.
    for (int i = 0; i < bytes && out.size() < capacity; ++i) out.push_back(static_cast<uint8_t>(bits >> (16 - 8 * i)));
  }
  return out;
}
