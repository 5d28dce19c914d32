#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class EKeyValueType { String, Number };

// One typed value of a key. The unnamed (default) value has an empty name.
struct CKeyValue {
  std::string name;
  EKeyValueType type = EKeyValueType::String;
  std::string text;     // String
  uint32_t number = 0;  // Number

  static CKeyValue String(std::string name, std::string text) {
    return {std::move(name), EKeyValueType::String, std::move(text), 0};
  }
  static CKeyValue Number(std::string name, uint32_t number) {
    return {std::move(name), EKeyValueType::Number, std::string(), number};
  }
  bool operator==(const CKeyValue&) const = default;
};

// The content of a key store in memory: keys named by backslash-separated
// paths (compared without regard to ASCII case), each holding its values in
// the order they were first set. A key's parents always exist.
class CKeyTree {
 public:
  struct Key {
    std::string path;  // as first created
    std::vector<CKeyValue> values;
    bool operator==(const Key&) const = default;
  };

  bool Exists(std::string_view path) const;
  void CreateKey(std::string_view path);
  // Null when the key does not exist.
  const std::vector<CKeyValue>* Values(std::string_view path) const;
  std::optional<CKeyValue> Value(std::string_view path, std::string_view name) const;
  // Creates the key; a value of the same name is replaced in place.
  void SetValue(std::string_view path, CKeyValue value);
  bool DeleteValue(std::string_view path, std::string_view name);
  // Removes the key and every key below it.
  void DeleteTree(std::string_view path);
  // Removes the key only when it has neither values nor subkeys.
  bool DeleteKeyIfEmpty(std::string_view path);
  bool HasSubKeys(std::string_view path) const;

  // Keys by lower-cased path, for comparisons and listings.
  const std::map<std::string, Key>& Keys() const { return keys_; }
  bool operator==(const CKeyTree&) const = default;

  // Text form: a header line, then per key one "K" line and one "V" line per
  // value, tab-separated, with %XX escapes for '%', tab, CR, LF and other
  // control bytes. Parsing skips every line it cannot read, so a damaged file
  // loses only what is damaged; a missing or foreign header reads as empty.
  std::string Serialize() const;
  static CKeyTree Parse(std::string_view text);

  // Trims separators at both ends and drops empty components.
  static std::string NormalizePath(std::string_view path);

 private:
  static std::string Fold(std::string_view path);

  std::map<std::string, Key> keys_;
};
