#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
//
// Keys are held as a tree of names, one node per path component, so that
// reading and writing stay linear in the text's size however deep a key is.
// Nothing here recurses: a key may be as deep as its text is long.
class CKeyTree {
 public:
  // One key of a listing: its full path as first created, and its values.
  struct Key {
    std::string path;
    std::vector<CKeyValue> values;
    bool operator==(const Key&) const = default;
  };

  CKeyTree();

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

  // Every key, each parent before its children, for listings and tests.
  // Spells out every full path: not for deep trees.
  std::vector<Key> Keys() const;
  bool operator==(const CKeyTree& other) const;

  // Text form: a header line, then one "K" line per key that holds values
  // or has no subkeys (the parents of a key are implied by its path) and one
  // "V" line per value, tab-separated, with %XX escapes for '%', tab, CR, LF
  // and other control bytes. Parsing keeps every line it cannot read (a
  // damaged line, or one a later version wrote) as it is, and Serialize
  // writes it back where it still cannot be read: after the values of the
  // key it followed, or after the header when it followed none. So a
  // damaged file loses nothing, and what it holds beyond this reader
  // survives every write. A foreign header reads as empty and, when asked,
  // says that the text was not recognised (only an empty text or one that
  // starts with the header is). Files that list every parent on a line of
  // its own read the same.
  std::string Serialize() const;
  static CKeyTree Parse(std::string_view text, bool* recognised = nullptr);

  // Trims separators at both ends and drops empty components.
  static std::string NormalizePath(std::string_view path);

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  struct Node {
    std::string name;  // as first created
    std::vector<CKeyValue> values;
    std::unordered_map<std::string, size_t> valueIndex;  // folded value name -> position in values
    std::map<std::string, size_t> children;              // folded name -> node
    std::vector<std::string> unread;  // lines kept as read, written after the values
  };

  size_t Find(std::string_view path) const;  // kNone when absent; never the root
  size_t Create(std::string_view path);      // kNone for an empty path
  void SetValueAt(size_t node, CKeyValue value);
  // One "V" line's fields after the "V"; false when they cannot be read.
  bool ReadValue(size_t node, std::string_view name, std::string_view type, std::string_view text);

  // Node 0 is the root, which is no key. Deleted keys are only unlinked
  // from their parent: a tree lives for one read-change-write.
  std::vector<Node> nodes_;
};
