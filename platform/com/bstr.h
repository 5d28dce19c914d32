#pragma once
// BSTR: a length-prefixed UTF-16 string. The pointer addresses the first
// character; the 32 bits before it hold the length in bytes (without the
// terminator), and a zero character follows the text. A null BSTR is a valid
// empty string for readers, but the control tells it apart where it matters.
#include <string>
#include <string_view>

#include "platform/com/com_types.h"

// Null when the memory cannot be had.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be null: zero-filled
void SysFreeString(BSTR s);                                // null is fine
UINT SysStringLen(BSTR s);                                 // 0 for null
UINT SysStringByteLen(BSTR s);

// UTF-8 inside, UTF-16 at the boundary. Malformed input becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::u16string_view utf16);
BSTR BstrFromUtf8(std::string_view utf8);  // null when out of memory
std::string Utf8FromBstr(BSTR s);          // null reads as ""
inline std::u16string_view BstrView(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

// Owns one BSTR (possibly null).
class CBstr {
 public:
  CBstr() = default;
  explicit CBstr(std::u16string_view text) : s_(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  CBstr(const CBstr& o) : s_(o.Copy()) {}
  CBstr(CBstr&& o) noexcept : s_(o.Detach()) {}
  CBstr& operator=(CBstr o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~CBstr() { SysFreeString(s_); }

  BSTR Get() const { return s_; }
  bool IsNull() const { return s_ == nullptr; }
  std::u16string_view View() const { return BstrView(s_); }
  // A fresh copy (null for null); null also when out of memory and s_ is set.
  BSTR Copy() const { return s_ ? SysAllocStringLen(s_, SysStringLen(s_)) : nullptr; }
  void Attach(BSTR s) {
    SysFreeString(s_);
    s_ = s;
  }
  BSTR Detach() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  BSTR* Out() {
    Attach(nullptr);
    return &s_;
  }

 private:
  BSTR s_ = nullptr;
};
