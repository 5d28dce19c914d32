/*
 * Saves and loads the control's persisted properties as one little-endian byte block. Save builds
 * the whole block in memory and writes it with a single Write. Load reads into a local copy and
 * assigns it only after every field has been read and checked. SavedSize predicts the length that
 * Save writes.
 */
#include "control/module/persisted_properties.h"

#include <cstring>
#include <vector>

namespace {
constexpr char kMagic[4] = {'T', 'V', 'C', '1'};
constexpr uint32_t kNoCaption = 0xFFFFFFFFu;

// Writes the least significant byte first: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A read that returns fewer bytes than asked counts as a failure, just like a failed HRESULT.
bool Read(IStream* stream, void* buffer, ULONG size) {
  ULONG done = 0;
  return SUCCEEDED(stream->Read(buffer, size, &done)) && done == size;
}

bool Get32(IStream* stream, uint32_t& v) {
  uint8_t b[4];
  if (!Read(stream, b, 4)) return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}
}  // namespace

HRESULT CPersistedProperties::Save(IStream* stream) const {
  if (!stream) return E_POINTER;
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put32(out, cx);
  Put32(out, cy);
  Put32(out, backColor);
  // An empty caption writes length 0 and no units. That keeps it apart from no caption at all,
  // which writes kNoCaption.
  if (caption) {
    Put32(out, uint32_t(caption->size()));
    for (char16_t c : *caption) {
      out.push_back(uint8_t(c));
      out.push_back(uint8_t(c >> 8));
    }
  } else {
    Put32(out, kNoCaption);
  }
  ULONG done = 0;
  const HRESULT hr = stream->Write(out.data(), ULONG(out.size()), &done);
  if (FAILED(hr)) return hr;
  // A short write with a successful HRESULT is still reported as E_FAIL.
  return done == out.size() ? S_OK : E_FAIL;
}

HRESULT CPersistedProperties::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  char magic[4];
  CPersistedProperties p;
  uint32_t length = 0;
  // A wrong magic gives E_FAIL, while a stream that ends early anywhere after it gives
  // STG_E_READFAULT.
  if (!Read(stream, magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return E_FAIL;
  if (!Get32(stream, p.cx) || !Get32(stream, p.cy) || !Get32(stream, p.backColor) || !Get32(stream, length))
    return STG_E_READFAULT;
  if (length != kNoCaption) {
    // The cap keeps an untrusted length from allocating more than 2 MiB: 2^20 units of 2 bytes
    // each.
    if (length > kMaxCaptionUnits) return E_FAIL;
    std::vector<uint8_t> bytes(size_t(length) * 2);
    // A length of 0 reads nothing and loads an empty caption, which is not the same as none.
    if (length > 0 && !Read(stream, bytes.data(), ULONG(bytes.size()))) return STG_E_READFAULT;
    std::u16string text(length, u'\0');
    for (uint32_t i = 0; i < length; ++i) text[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    p.caption = std::move(text);
  }
  *this = std::move(p);
  return S_OK;
}

// 20 bytes are the magic plus cx, cy, colour and length, 4 each. A caption of "Hi" adds 4, for 24
// in all.
uint64_t CPersistedProperties::SavedSize() const { return 20 + (caption ? caption->size() * 2 : 0); }
