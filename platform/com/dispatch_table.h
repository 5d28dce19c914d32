#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/com/com_interfaces.h"

// One automation property: its name, DISPID and type, and the accessors that
// call the object's own interface methods.
struct CDispatchMember {
  std::string name;
  DISPID id = 0;
  VARTYPE type = VT_EMPTY;
  std::function<HRESULT(VARIANT* result)> get;       // sets result's vt and value; empty when write-only
  std::function<HRESULT(const VARIANT& value)> put;  // value already of `type`; empty when read-only
};

// Late binding for a list of properties: names are matched without regard to
// ASCII case; a put's argument is converted to the property's type first. A
// failing accessor's HRESULT is returned as it is.
class CDispatchTable {
 public:
  explicit CDispatchTable(std::vector<CDispatchMember> members);

  HRESULT GetIDsOfNames(OLECHAR** names, UINT count, DISPID* ids) const;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError) const;
  const std::vector<CDispatchMember>& Members() const { return members_; }

 private:
  const CDispatchMember* Find(DISPID id) const;

  std::vector<CDispatchMember> members_;
  std::vector<std::u16string> wideNames_;  // members_' names, for GetIDsOfNames
};
