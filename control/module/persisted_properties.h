#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/com_interfaces.h"

// The properties a host keeps for the control, in save order: the extent
// ("_cx", "_cy", HIMETRIC), "BackColor" and "Caption" (absent = none).
// Byte form, little-endian: "TVC1", cx, cy, colour as 32-bit each, then the
// caption's length in UTF-16 units (0xFFFFFFFF for none) and its units.
struct CPersistedProperties {
  static constexpr uint32_t kMaxCaptionUnits = 1u << 20;

  uint32_t cx = 5080;
  uint32_t cy = 5080;
  OLE_COLOR backColor = 0;
  std::optional<std::u16string> caption;

  HRESULT Save(IStream* stream) const;
  // Reads everything before changing anything: a short or malformed stream
  // leaves *this as it was.
  HRESULT Load(IStream* stream);
  uint64_t SavedSize() const;
  bool operator==(const CPersistedProperties&) const = default;
};
