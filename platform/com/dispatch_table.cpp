/*
 * Resolves automation names to DISPIDs and routes Invoke to the accessor or call function of the
 * matching entry, converting each argument with VariantChangeType first. The constructor lays out
 * wideNames_ as members_ followed by methods_, so an index found by GetIDsOfNames selects its
 * entry directly.
 */
#include "platform/com/dispatch_table.h"

#include "platform/com/bstr.h"

namespace {
bool SameName(std::u16string_view a, std::u16string_view w) {
  if (a.size() != w.size()) return false;
  // Only A to Z are folded; every other character, non-ASCII letters included, must match exactly.
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(w[i])) return false;
  }
  return true;
}

std::u16string_view Terminated(const OLECHAR* s) {
  // A null name reads as empty.
  if (!s) return {};
  size_t n = 0;
  while (s[n]) ++n;
  return {s, n};
}
}  // namespace

CDispatchTable::CDispatchTable(std::vector<CDispatchMember> members, std::vector<CDispatchMethod> methods)
    : members_(std::move(members)), methods_(std::move(methods)) {
  for (const auto& m : members_) wideNames_.push_back(Utf16FromUtf8(m.name));
  for (const auto& m : methods_) wideNames_.push_back(Utf16FromUtf8(m.name));
}

const CDispatchMethod* CDispatchTable::FindMethod(DISPID id) const {
  for (const auto& m : methods_) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const CDispatchMember* CDispatchTable::Find(DISPID id) const {
  for (const auto& m : members_) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

HRESULT CDispatchTable::GetIDsOfNames(OLECHAR** names, UINT count, DISPID* ids) const {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  // Properties take no named parameters: every further name is unknown.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  for (size_t i = 0; i < wideNames_.size(); ++i) {
    if (SameName(Terminated(names[0]), wideNames_[i])) {
      // The first match wins, and members come before methods; with two members, for example, i ==
      // 3 picks methods_[1].
      ids[0] = i < members_.size() ? members_[i].id : methods_[i - members_.size()].id;
      // With names {"Value", "x"}, ids becomes {the id of Value, DISPID_UNKNOWN} and the result is
      // DISP_E_UNKNOWNNAME.
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT CDispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError) const {
  const CDispatchMember* m = Find(id);
  // Members are searched first, so a method that shares a member's id is never reached.
  const CDispatchMethod* method = m ? nullptr : FindMethod(id);
  if (!m && !method) return DISP_E_MEMBERNOTFOUND;
  const UINT args = params ? params->cArgs : 0;
  const UINT named = params ? params->cNamedArgs : 0;
  if (args > 0 && !params->rgvarg) return E_INVALIDARG;
  if (named > 0 && !params->rgdispidNamedArgs) return E_INVALIDARG;

  if (method) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (named != 0) return DISP_E_NONAMEDARGS;
    if (args != method->params.size()) return DISP_E_BADPARAMCOUNT;
    if (result) VariantClear(result);  // no result: VT_EMPTY
    return Call(*method, params, argError);
  }

  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (!m->put) return DISP_E_MEMBERNOTFOUND;
    if (args != 1) return DISP_E_BADPARAMCOUNT;
    // The single value may be positional or named DISPID_PROPERTYPUT; any other named id is
    // refused.
    if (named > 1 || (named == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)) return DISP_E_NONAMEDARGS;
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = VariantChangeType(&value, &params->rgvarg[0], 0, m->type);
    if (FAILED(hr)) {
      // Index 0 is the only argument, the value being put.
      if (argError) *argError = 0;
      return hr;
    }
    const HRESULT put = m->put(value);
    VariantClear(&value);
    return put;
  }
  // DISPATCH_METHOD also reads a property, for callers that write a read as a call; a put flag,
  // tested above, takes precedence.
  if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
    if (!m->get) return DISP_E_MEMBERNOTFOUND;
    if (args != 0) return DISP_E_BADPARAMCOUNT;
    if (named != 0) return DISP_E_NONAMEDARGS;
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = m->get(&value);
    if (FAILED(hr)) {
      // Whatever the failed get left in value is discarded without clearing, so nothing is freed
      // twice.
      VariantInit(&value);  // an accessor that failed owns nothing
      return hr;
    }
    if (result) {
      VariantClear(result);
      *result = value;
    } else {
      VariantClear(&value);
    }
    return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT CDispatchTable::Call(const CDispatchMethod& m, const DISPPARAMS* params, UINT* argError) {
  const size_t n = m.params.size();
  std::vector<VARIANT> args(n);
  for (VARIANT& a : args) VariantInit(&a);
  const auto clear = [&] {
    for (VARIANT& a : args) VariantClear(&a);
  };
  for (size_t i = 0; i < n; ++i) {
    // Automation passes the arguments last first.
    const UINT at = static_cast<UINT>(n - 1 - i);
    const HRESULT hr = VariantChangeType(&args[i], &params->rgvarg[at], 0, m.params[i]);
    if (FAILED(hr)) {
      if (argError) *argError = at;
      clear();
      return hr;
    }
  }
  const HRESULT hr = m.call(args);
  clear();
  return hr;
}
