/*
 * Expands G.711 mu-law and A-law codes to 16-bit linear samples through two 256-entry tables
 * computed at compile time from the expansion formulas. Decode picks the table by the codec's law
 * flag and maps each byte through it.
 */
#include "audio/g711_codec.h"

#include <array>

namespace {

// Code 0xFF inverts to 0, so t stays 0x84 and the result is 0, as the first static_assert checks.
constexpr int16_t ULawToLinear(uint8_t code) {
  const int v = static_cast<uint8_t>(~code);
  int t = ((v & 0x0F) << 3) + 0x84;
  t <<= (v & 0x70) >> 4;
  return static_cast<int16_t>((v & 0x80) ? 0x84 - t : t - 0x84);
}

constexpr int16_t ALawToLinear(uint8_t code) {
  const int v = code ^ 0x55;
  int t = (v & 0x0F) << 4;
  const int segment = (v & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else {
    t += 0x108;
    if (segment > 1) t <<= segment - 1;
  }
  return static_cast<int16_t>((v & 0x80) ? t : -t);
}

// Applies an expansion function to every possible byte value.
template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> MakeTable() {
  std::array<int16_t, 256> table{};
  for (int code = 0; code < 256; ++code) table[code] = Expand(static_cast<uint8_t>(code));
  return table;
}

// Built by the compiler: a lookup per sample at run time.
constexpr auto kULaw = MakeTable<ULawToLinear>();
constexpr auto kALaw = MakeTable<ALawToLinear>();

// Checks a few entries of each table at compile time, so a change to a formula that moves them
// fails the build.
static_assert(kULaw[0xFF] == 0 && kULaw[0x7F] == 0 && kULaw[0x00] == -32124 && kULaw[0x80] == 32124);
static_assert(kALaw[0xD5] == 8 && kALaw[0x55] == -8 && kALaw[0x80] == 5504 && kALaw[0x00] == -5504);

}  // namespace

int16_t CG711Codec::ExpandULaw(uint8_t code) { return kULaw[code]; }
int16_t CG711Codec::ExpandALaw(uint8_t code) { return kALaw[code]; }

// Writes exactly count samples; codes must hold count bytes.
bool CG711Codec::Decode(const uint8_t* codes, int16_t* samples, int32_t count) const {
  if (codes == nullptr || samples == nullptr || count <= 0) return false;
  const auto& table = aLaw_ ? kALaw : kULaw;
  for (int32_t i = 0; i < count; ++i) samples[i] = table[codes[i]];
  return true;
}
