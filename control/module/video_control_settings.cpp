#include "control/module/video_control_settings.h"

#include <algorithm>
#include <optional>

#include "platform/com/bstr.h"

namespace {
// What a reader with a two-character name buffer and a 510-byte data buffer
// gets: the key's first value, if its name has at most one character.
std::optional<CKeyValue> FirstValue(CKeyTree& tree, const std::string& key) {
  tree.CreateKey(key);
  const auto* values = tree.Values(key);
  if (!values || values->empty()) return std::nullopt;
  const CKeyValue& v = values->front();
  if (Utf16FromUtf8(v.name).size() > 1) return std::nullopt;
  return v;
}

std::optional<std::string> ReadString(CKeyTree& tree, const std::string& key) {
  const auto v = FirstValue(tree, key);
  if (!v || v->type != EKeyValueType::String) return std::nullopt;
  // The text ends at the first zero, as a C string would.
  std::string text = v->text.substr(0, v->text.find('\0'));
  if (Utf16FromUtf8(text).size() > 254) return std::nullopt;
  return text;
}

std::optional<uint32_t> ReadNumber(CKeyTree& tree, const std::string& key) {
  const auto v = FirstValue(tree, key);
  if (!v || v->type != EKeyValueType::Number) return std::nullopt;
  return v->number;
}

// Reads every setting in order, writing repaired values into the tree.
void ReadAll(CKeyTree& tree, CVideoControlSettings& s) {
  s = CVideoControlSettings();
  for (const CSettingDef& def : kControlSettings) {
    const std::string key = std::string(kControlProgId) + "\\" + std::string(def.name);
    switch (def.kind) {
      case ESettingKind::Choice: {
        const auto read = ReadString(tree, key);
        if (read && IsChoice(def.choices, *read)) s.*def.text = *read;
        tree.SetValue(key, CKeyValue::String("", s.*def.text));
        break;
      }
      case ESettingKind::Text:
        if (const auto read = ReadString(tree, key)) s.*def.text = *read;
        if ((s.*def.text).empty()) tree.SetValue(key, CKeyValue::String("", ""));
        break;
      case ESettingKind::Number:
        if (const auto read = ReadNumber(tree, key)) s.*def.number = *read;
        if (s.*def.number == 0) tree.SetValue(key, CKeyValue::Number("", 0));
        break;
      case ESettingKind::NumberAtLeast:
        if (const auto read = ReadNumber(tree, key)) s.*def.number = std::max(*read, def.minimum);
        tree.SetValue(key, CKeyValue::Number("", s.*def.number));
        break;
    }
  }
}
}  // namespace

CVideoControlSettings CVideoControlSettings::Read(CKeyStore& store) {
  CVideoControlSettings s;
  if (store.Update([&](CKeyTree& tree) { ReadAll(tree, s); })) return s;
  // The store cannot be written: use what it holds, repaired in memory only.
  CKeyTree tree = store.Load();
  ReadAll(tree, s);
  s.storeProblem = store.ReadOnlyReason();
  return s;
}
