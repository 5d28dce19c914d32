#pragma once
#include <cstdint>

// Expands G.711 codes (mu-law or A-law, one byte a sample) into 16-bit
// linear samples with the scale of the reference expansion: mu-law within
// [-32124, 32124], A-law within [-32256, 32256].
class CG711Codec {
 public:
  CG711Codec() = default;
  virtual ~CG711Codec() = default;

  void SetALaw(bool aLaw) { aLaw_ = aLaw; }
  bool ALaw() const { return aLaw_; }

  // Expands count codes in order. False, and nothing written, when either
  // pointer is null or count is not positive.
  bool Decode(const uint8_t* codes, int16_t* samples, int32_t count) const;

  // One code of each law (the tables' entries).
  static int16_t ExpandULaw(uint8_t code);
  static int16_t ExpandALaw(uint8_t code);

 private:
  bool aLaw_ = false;
};
