#include "app/viewer/control_settings_writer.h"

#include <charconv>
#include <string_view>

#include "platform/keystore/key_store.h"

namespace {
constexpr const char* kProgId = "TavrelIPCam1.VideoControl.2";
constexpr std::string_view kStringSettings[] = {"RtpProtocol", "ShowStatistics", "DumpFileBase"};
constexpr std::string_view kNumberSettings[] = {"DumpMode",        "SkipPFrames", "ImageBufferSize",  "AudioBufferSize",
                                                "FrameBufferSize", "MaxFrames",   "MaxAudioJitter_ms"};

template <size_t N>
bool Contains(const std::string_view (&names)[N], const std::string& name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}
}  // namespace

bool WriteControlSetting(const std::string& name, const std::string& value, std::string* error) {
  const std::string key = std::string(kProgId) + "\\" + name;
  CKeyStore store;
  bool ok = false;
  if (Contains(kStringSettings, name)) {
    ok = store.SetValue(key, CKeyValue::String("", value));
  } else if (Contains(kNumberSettings, name)) {
    uint32_t number = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || p != value.data() + value.size()) {
      *error = "setting " + name + " wants a whole number, got '" + value + "'";
      return false;
    }
    ok = store.SetValue(key, CKeyValue::Number("", number));
  } else {
    *error = "unknown setting " + name;
    return false;
  }
  if (!ok) *error = "cannot write the key store " + store.Path() + (store.ReadOnly() ? ": " + store.ReadOnlyReason() : "");
  return ok;
}
