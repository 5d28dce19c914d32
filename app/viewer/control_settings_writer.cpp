#include "app/viewer/control_settings_writer.h"

#include <charconv>

#include "platform/keystore/key_store.h"
#include "session/session_settings.h"

bool WriteControlSetting(const std::string& name, const std::string& value, std::string* error) {
  const CSettingDef* def = FindControlSetting(name);
  if (def == nullptr) {
    *error = "unknown setting " + name;
    return false;
  }
  const std::string key = std::string(kControlProgId) + "\\" + name;
  CKeyStore store;
  bool ok = false;
  if (def->IsText()) {
    ok = store.SetValue(key, CKeyValue::String("", value));
  } else {
    uint32_t number = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || p != value.data() + value.size()) {
      *error = "setting " + name + " wants a whole number, got '" + value + "'";
      return false;
    }
    ok = store.SetValue(key, CKeyValue::Number("", number));
  }
  if (!ok) *error = "cannot write the key store " + store.Path() + (store.ReadOnly() ? ": " + store.ReadOnlyReason() : "");
  return ok;
}
