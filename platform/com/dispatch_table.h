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

// One automation method without a result: its name, DISPID, parameter types
// and the call, which gets the arguments converted to those types, first
// parameter first.
struct CDispatchMethod {
  std::string name;
  DISPID id = 0;
  std::vector<VARTYPE> params;
  std::function<HRESULT(const std::vector<VARIANT>& args)> call;
};

// Late binding for a list of properties and methods: names are matched without regard to
// ASCII case; a put's argument is converted to the property's type first. A
// failing accessor's HRESULT is returned as it is.
class CDispatchTable {
 public:
  explicit CDispatchTable(std::vector<CDispatchMember> members, std::vector<CDispatchMethod> methods = {});

  HRESULT GetIDsOfNames(OLECHAR** names, UINT count, DISPID* ids) const;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError) const;
  const std::vector<CDispatchMember>& Members() const { return members_; }

 private:
  const CDispatchMember* Find(DISPID id) const;
  const CDispatchMethod* FindMethod(DISPID id) const;
  static HRESULT Call(const CDispatchMethod& m, const DISPPARAMS* params, UINT* argError);

  std::vector<CDispatchMember> members_;
  std::vector<CDispatchMethod> methods_;
  std::vector<std::u16string> wideNames_;  // members_' names, then methods_', for GetIDsOfNames
};
