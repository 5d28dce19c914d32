/*
 * Implements variant lifetime and conversion. VariantClear frees what a variant owns, and
 * VariantCopy duplicates a BSTR or adds an interface reference. VariantChangeType sends every
 * numeric or text conversion through a double from AsDouble, then narrows it with range checks.
 * Results are built in a local variant and written to dest only on success.
 */
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/ascii_text.h"
#include "platform/com/bstr.h"
#include "platform/com/com_interfaces.h"

void VariantInit(VARIANT* v) {
  // Zeroing the whole union leaves no stale pointer for a later VariantClear to free.
  std::memset(static_cast<void*>(v), 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal) v->punkVal->Release();
      break;
    default:
      break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT copy = *src;
  // The copy is complete before dest is cleared, so running out of memory returns with dest
  // untouched.
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  if (dest != src) VariantClear(dest);
  *dest = copy;
  return S_OK;
}

namespace {
// The value of a variant as a number; false when it has none.
HRESULT AsDouble(const VARIANT& v, double& out) {
  switch (v.vt) {
    case VT_EMPTY: out = 0; return S_OK;
    case VT_I1: out = v.cVal; return S_OK;
    case VT_UI1: out = v.bVal; return S_OK;
    case VT_I2: out = v.iVal; return S_OK;
    case VT_UI2: out = v.uiVal; return S_OK;
    case VT_I4: case VT_INT: out = v.lVal; return S_OK;
    case VT_UI4: case VT_UINT: out = v.ulVal; return S_OK;
    case VT_I8: out = double(v.llVal); return S_OK;
    case VT_UI8: out = double(v.ullVal); return S_OK;
    case VT_R4: out = v.fltVal; return S_OK;
    case VT_R8: out = v.dblVal; return S_OK;
    // True counts as -1, matching VARIANT_TRUE, so True converted to VT_I4 gives -1.
    case VT_BOOL: out = v.boolVal ? -1 : 0; return S_OK;
    case VT_BSTR: {
      std::string text = Utf8FromBstr(v.bstrVal);
      const auto first = text.find_first_not_of(" \t");
      const auto last = text.find_last_not_of(" \t");
      // Only spaces and tabs are trimmed, so an empty, null or all-blank string has no number.
      if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
      text = text.substr(first, last - first + 1);
      // from_chars accepts a leading minus but not a plus, and it reads in the C locale whatever
      // the global locale is.
      if (!text.empty() && text[0] == '+') text.erase(0, 1);
      const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
      if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
      // Trailing text as in "3x" is refused, and so are "inf" and "nan", which from_chars itself
      // accepts.
      if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(out)) return DISP_E_TYPEMISMATCH;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

bool IsBoolWord(std::string text, bool& value) {
  const std::string_view word = TrimAscii(text);
  if (EqualsNoCase(word, "true")) value = true;
  else if (EqualsNoCase(word, "false")) value = false;
  else return false;
  return true;
}

template <typename T>
HRESULT ToInteger(double d, T& out) {
  if (std::isnan(d)) return DISP_E_TYPEMISMATCH;
  // The value is rounded before the range check: for int8_t, 127.5 rounds to 128, which equals 2^7
  // and gives DISP_E_OVERFLOW, while for an unsigned type -0.4 becomes -0.0, which is not below 0
  // and stores 0.
  const double r = std::nearbyint(d);  // default rounding: half to even
  // 2^digits is the first value above the type's range, exact in a double.
  if (r < double(std::numeric_limits<T>::min()) || r >= std::ldexp(1.0, std::numeric_limits<T>::digits))
    return DISP_E_OVERFLOW;
  out = T(r);
  return S_OK;
}

std::string NumberText(double d) {
  char buf[64];
  // Produces the shortest text that reads back as the same double, such as "0.1" or "1e+20", which
  // fits the buffer.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}
}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT /*flags*/, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT result;
  VariantInit(&result);
  result.vt = vt;
  HRESULT hr = S_OK;
  // When the types already match, the value is copied as it is, with no trimming or rounding.
  if (src->vt == vt) {
    return VariantCopy(dest, src);
  }
  if (vt == VT_EMPTY) {
    result.vt = VT_EMPTY;
  } else if (vt == VT_BSTR) {
    std::string text;
    if (src->vt == VT_BOOL) {
      text = src->boolVal ? "True" : "False";
    } else {
      double d = 0;
      hr = AsDouble(*src, d);
      if (FAILED(hr)) return hr;
      // 64-bit integers print from their own value, because a double loses digits beyond 2^53; an
      // empty source gives an empty string.
      if (src->vt == VT_I8) text = std::to_string(src->llVal);
      else if (src->vt == VT_UI8) text = std::to_string(src->ullVal);
      else if (src->vt != VT_EMPTY) text = NumberText(d);
    }
    result.bstrVal = BstrFromUtf8(text);
    if (!result.bstrVal) return E_OUTOFMEMORY;
  } else {
    double d = 0;
    bool word = false;
    // Only a boolean target reads the words true and false; any other string goes through
    // AsDouble.
    if (vt == VT_BOOL && src->vt == VT_BSTR && IsBoolWord(Utf8FromBstr(src->bstrVal), word)) {
      d = word ? 1 : 0;
    } else {
      hr = AsDouble(*src, d);
      if (FAILED(hr)) return hr;
    }
    switch (vt) {
      case VT_BOOL: result.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
      case VT_R8: result.dblVal = d; break;
      case VT_R4:
        if (std::fabs(d) > double(std::numeric_limits<float>::max())) return DISP_E_OVERFLOW;
        result.fltVal = float(d);
        break;
      case VT_I1: hr = ToInteger(d, result.cVal); break;
      case VT_UI1: hr = ToInteger(d, result.bVal); break;
      case VT_I2: hr = ToInteger(d, result.iVal); break;
      case VT_UI2: hr = ToInteger(d, result.uiVal); break;
      case VT_I4: case VT_INT: hr = ToInteger(d, result.lVal); break;
      case VT_UI4: case VT_UINT: hr = ToInteger(d, result.ulVal); break;
      case VT_I8: hr = ToInteger(d, result.llVal); break;
      case VT_UI8: hr = ToInteger(d, result.ullVal); break;
      // Targets such as VT_NULL, VT_ERROR or the interface types have no conversion.
      default: return DISP_E_BADVARTYPE;
    }
    if (FAILED(hr)) return hr;
  }
  // dest is cleared only here, after result is complete, which is what allows dest to be src.
  VariantClear(dest);
  *dest = result;
  return S_OK;
}
