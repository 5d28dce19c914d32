/*
 * Keeps a key store's content in memory as a vector of nodes linked by maps from folded names, and
 * turns it into and out of its line-based text form. Paths are split into components by
 * ForEachComponent and folded to ASCII lower case. Find resolves them from node 0, and Create
 * extends the tree along them. Parse reads the header, then "K" lines that pick the current key
 * and "V" lines that add values to it; any line it cannot read goes into the unread list of the
 * current key, or of the root. Serialize walks the tree in folded-name order and writes those
 * lines back after each key's values. Walk and operator== use explicit stacks, so no depth of key
 * recurses.
 */
#include "platform/keystore/key_tree.h"

#include "platform/ascii_text.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {
constexpr std::string_view kHeader = "tavrel-keystore 1";

// Control bytes, DEL and '%' itself are escaped, so a tab or newline inside a name or text cannot
// split a field or a line, and a literal '%' never reads back as the start of an escape. Bytes of
// 0x80 and above pass unchanged.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '%' || c == 0x7f; }

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (NeedsEscape(c)) {
      out += '%';
      // Upper-case hex of each nibble: a tab (0x09) becomes "%09", and '%' (0x25) becomes "%25".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two more characters, so "%4" at the end fails the whole field instead of reading
    // half an escape. Lower-case hex digits are accepted, though only upper case is written.
    if (s.size() - i < 3) return std::nullopt;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Only ASCII letters fold; every other byte, UTF-8 included, must match exactly.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Calls f(component) for every non-empty component of a backslash path.
template <class F>
void ForEachComponent(std::string_view path, F&& f) {
  size_t i = 0;
  while (i < path.size()) {
    // When no separator remains, find returns npos and min turns it into the end, so the last
    // component is taken and i steps past the end. Leading, trailing and doubled backslashes give
    // empty components, which are skipped: `\a\\b\` yields "a" and "b".
    const size_t sep = std::min(path.find('\\', i), path.size());
    if (sep > i) f(path.substr(i, sep - i));
    i = sep + 1;
  }
}

// At least one field is always returned: "K\tx" gives two fields, and a trailing tab gives an
// empty last field.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}
}  // namespace

std::string CKeyTree::NormalizePath(std::string_view path) {
  std::string out;
  ForEachComponent(path, [&](std::string_view name) {
    if (!out.empty()) out += '\\';
    out.append(name);
  });
  return out;
}

CKeyTree::CKeyTree() : nodes_(1) {}

size_t CKeyTree::Find(std::string_view path) const {
  size_t node = 0;
  ForEachComponent(path, [&](std::string_view name) {
    // Once a component is missing, node stays kNone and the remaining components are ignored.
    if (node == kNone) return;
    const auto& children = nodes_[node].children;
    const auto it = children.find(Fold(name));
    node = it == children.end() ? kNone : it->second;
  });
  // A path with no components stays at node 0, which is reported as kNone because the root is no
  // key.
  return node == 0 ? kNone : node;
}

size_t CKeyTree::Create(std::string_view path) {
  size_t node = 0;
  ForEachComponent(path, [&](std::string_view name) {
    std::string folded = Fold(name);
    const auto it = nodes_[node].children.find(folded);
    if (it != nodes_[node].children.end()) {
      node = it->second;
      return;
    }
    const size_t child = nodes_.size();
    // The node keeps the name as spelled, while the map key is folded, so "Foo\Bar" and then
    // "foo\BAR" reach the same node, which keeps "Foo" and "Bar". Missing parents are created on
    // the way.
    nodes_.push_back(Node{std::string(name), {}, {}, {}, {}});
    nodes_[node].children.emplace(std::move(folded), child);
    node = child;
  });
  return node == 0 ? kNone : node;
}

bool CKeyTree::Exists(std::string_view path) const { return Find(path) != kNone; }

void CKeyTree::CreateKey(std::string_view path) { Create(path); }

const std::vector<CKeyValue>* CKeyTree::Values(std::string_view path) const {
  const size_t node = Find(path);
  return node == kNone ? nullptr : &nodes_[node].values;
}

std::optional<CKeyValue> CKeyTree::Value(std::string_view path, std::string_view name) const {
  const size_t node = Find(path);
  if (node == kNone) return std::nullopt;
  const Node& n = nodes_[node];
  const auto it = n.valueIndex.find(Fold(name));
  if (it == n.valueIndex.end()) return std::nullopt;
  return n.values[it->second];
}

void CKeyTree::SetValueAt(size_t node, CKeyValue value) {
  Node& n = nodes_[node];
  // The position is recorded only for a new folded name. On a match, the old entry keeps its place
  // and its first spelling, and only its type, text and number are replaced.
  const auto [it, added] = n.valueIndex.try_emplace(Fold(value.name), n.values.size());
  if (added) {
    n.values.push_back(std::move(value));
    return;
  }
  CKeyValue& old = n.values[it->second];
  value.name = std::move(old.name);
  old = std::move(value);
}

void CKeyTree::SetValue(std::string_view path, CKeyValue value) {
  const size_t node = Create(path);
  if (node != kNone) SetValueAt(node, std::move(value));
}

bool CKeyTree::DeleteValue(std::string_view path, std::string_view name) {
  const size_t node = Find(path);
  if (node == kNone) return false;
  Node& n = nodes_[node];
  const auto it = n.valueIndex.find(Fold(name));
  if (it == n.valueIndex.end()) return false;
  // Erasing shifts each later value down by one, so the index is rebuilt; otherwise positions
  // after the removed value would point one place too far.
  n.values.erase(n.values.begin() + static_cast<std::ptrdiff_t>(it->second));
  n.valueIndex.clear();
  for (size_t i = 0; i < n.values.size(); ++i) n.valueIndex.emplace(Fold(n.values[i].name), i);
  return true;
}

void CKeyTree::DeleteTree(std::string_view path) {
  const std::string norm = NormalizePath(path);
  if (norm.empty()) return;
  const size_t sep = norm.rfind('\\');
  // A top-level key's parent is the root, which Find never returns, so node 0 is taken directly.
  // Only the parent's link is erased; the node and those below it stay in nodes_, unreachable.
  const size_t parent = sep == std::string::npos ? 0 : Find(std::string_view(norm).substr(0, sep));
  if (parent == kNone) return;
  nodes_[parent].children.erase(Fold(sep == std::string::npos ? norm : norm.substr(sep + 1)));
}

bool CKeyTree::HasSubKeys(std::string_view path) const {
  const size_t node = Find(path);
  return node != kNone && !nodes_[node].children.empty();
}

bool CKeyTree::DeleteKeyIfEmpty(std::string_view path) {
  const size_t node = Find(path);
  if (node == kNone || !nodes_[node].values.empty() || !nodes_[node].children.empty()) return false;
  DeleteTree(path);
  return true;
}

namespace {
// Depth-first over the keys below `root` in folded-name order, parents
// first, with an explicit stack. visit(node, path) sees each key's full
// path, its names escaped when asked.
template <class Nodes, class F>
void Walk(const Nodes& nodes, bool escaped, F&& visit) {
  struct Frame {
    size_t node;
    std::map<std::string, size_t>::const_iterator next;
    // Restored on pop, so the path goes back to the parent's path before the next sibling's name
    // is appended.
    size_t pathLength;  // of the parent's path
  };
  std::string path;
  std::vector<Frame> stack{{0, nodes[0].children.begin(), 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == nodes[top.node].children.end()) {
      path.resize(top.pathLength);
      stack.pop_back();
      continue;
    }
    // The iterator is advanced through top before push_back, because push_back may reallocate the
    // stack and leave top dangling.
    const size_t child = (top.next++)->second;
    const size_t parentLength = path.size();
    if (!path.empty()) path += '\\';
    if (escaped)
      AppendEscaped(path, nodes[child].name);
    else
      path += nodes[child].name;
    visit(child, path);
    stack.push_back({child, nodes[child].children.begin(), parentLength});
  }
}
}  // namespace

std::vector<CKeyTree::Key> CKeyTree::Keys() const {
  std::vector<Key> keys;
  Walk(nodes_, false, [&](size_t node, const std::string& path) { keys.push_back({path, nodes_[node].values}); });
  return keys;
}

bool CKeyTree::operator==(const CKeyTree& other) const {
  std::vector<std::pair<size_t, size_t>> pending{{0, 0}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    const Node& x = nodes_[a];
    const Node& y = other.nodes_[b];
    // The root's name is empty in both trees. Children maps are ordered by folded name, so walking
    // them side by side pairs keys whose folded names match.
    if (x.name != y.name || x.values != y.values || x.unread != y.unread || x.children.size() != y.children.size())
      return false;
    for (auto i = x.children.begin(), j = y.children.begin(); i != x.children.end(); ++i, ++j) {
      if (i->first != j->first) return false;
      pending.emplace_back(i->second, j->second);
    }
  }
  return true;
}

std::string CKeyTree::Serialize() const {
  std::string out(kHeader);
  out += '\n';
  const auto appendUnread = [&out](const Node& n) {
    for (const auto& line : n.unread) {
      out += line;
      out += '\n';
    }
  };
  // Before any key line, where a value line belongs to no key.
  appendUnread(nodes_[0]);
  Walk(nodes_, true, [&](size_t node, const std::string& path) {
    const Node& n = nodes_[node];
    // Parse recreates parents from a child's path, so such a key needs no line. A key with no
    // children is written even when empty, so that it survives.
    if (n.values.empty() && n.unread.empty() && !n.children.empty()) return;  // implied by its subkeys
    out += "K\t";
    out += path;
    out += '\n';
    for (const auto& v : n.values) {
      out += "V\t";
      AppendEscaped(out, v.name);
      if (v.type == EKeyValueType::String) {
        out += "\tS\t";
        AppendEscaped(out, v.text);
      } else {
        out += "\tN\t";
        // Decimal form, which ReadValue reads back into a uint32_t with from_chars.
        out += std::to_string(v.number);
      }
      out += '\n';
    }
    appendUnread(n);
  });
  return out;
}

CKeyTree CKeyTree::Parse(std::string_view text, bool* recognised) {
  CKeyTree tree;
  // An empty text counts as recognised (no file content yet). Otherwise recognised stays false
  // until the first line matches the header, and a mismatch returns an empty tree with no unread
  // lines.
  if (recognised) *recognised = text.empty();
  size_t pos = 0;
  bool first = true;
  size_t current = kNone;  // the key of the last key line read
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(pos, end - pos);
    std::string_view line = raw;
    pos = end + 1;
    // Stripping the CR lets files with CRLF line ends parse, while raw keeps it, so an unread line
    // is written back byte for byte.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return tree;
      if (recognised) *recognised = true;
      first = false;
      continue;
    }
    // Blank lines are dropped, not kept as unread.
    if (line.empty()) continue;
    const auto fields = SplitTabs(line);
    bool read = false;
    if (fields[0] == "K" && fields.size() == 2) {
      const auto path = Unescape(fields[1]);
      // When a path fails to unescape or has no components, current becomes kNone. The "V" lines
      // after it are then not read and are kept on the root instead.
      current = path ? tree.Create(*path) : kNone;
      read = current != kNone;
    } else if (fields[0] == "V" && fields.size() == 4 && current != kNone) {
      read = tree.ReadValue(current, fields[1], fields[2], fields[3]);
    }
    // Kept with the key it follows, so that it stays where it was unread.
    if (!read) tree.nodes_[current == kNone ? 0 : current].unread.emplace_back(raw);
  }
  return tree;
}

bool CKeyTree::ReadValue(size_t node, std::string_view name, std::string_view type, std::string_view text) {
  auto n = Unescape(name);
  if (!n) return false;
  if (type == "S") {
    auto value = Unescape(text);
    if (!value) return false;
    // A repeated name under the same key replaces the earlier value in place, through SetValueAt.
    SetValueAt(node, CKeyValue::String(std::move(*n), std::move(*value)));
    return true;
  }
  // from_chars on uint32_t rejects a sign and any value above 4294967295, and the ptr check
  // rejects trailing characters, so "12x" and "-1" stay unread.
  if (type != "N" || text.empty()) return false;
  uint32_t number = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), number);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  SetValueAt(node, CKeyValue::Number(std::move(*n), number));
  return true;
}
