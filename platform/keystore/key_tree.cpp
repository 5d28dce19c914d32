#include "platform/keystore/key_tree.h"

#include "platform/ascii_text.h"

#include <algorithm>
#include <charconv>

namespace {
constexpr std::string_view kHeader = "tavrel-keystore 1";

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '%' || c == 0x7f; }

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (NeedsEscape(c)) {
      out += '%';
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
    if (s.size() - i < 3) return std::nullopt;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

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
  size_t i = 0;
  while (i < path.size()) {
    const size_t sep = std::min(path.find('\\', i), path.size());
    if (sep > i) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(i, sep - i));
    }
    i = sep + 1;
  }
  return out;
}

std::string CKeyTree::Fold(std::string_view path) {
  std::string out = NormalizePath(path);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

bool CKeyTree::Exists(std::string_view path) const { return keys_.count(Fold(path)) != 0; }

void CKeyTree::CreateKey(std::string_view path) {
  const std::string norm = NormalizePath(path);
  // Every prefix ending before a separator is a parent; create outermost first.
  for (size_t i = 0; i <= norm.size(); ++i) {
    if (i != norm.size() && norm[i] != '\\') continue;
    const std::string prefix = norm.substr(0, i);
    if (prefix.empty()) continue;
    keys_.try_emplace(Fold(prefix), Key{prefix, {}});
  }
}

const std::vector<CKeyValue>* CKeyTree::Values(std::string_view path) const {
  const auto it = keys_.find(Fold(path));
  return it == keys_.end() ? nullptr : &it->second.values;
}

std::optional<CKeyValue> CKeyTree::Value(std::string_view path, std::string_view name) const {
  const auto* values = Values(path);
  if (!values) return std::nullopt;
  for (const auto& v : *values) {
    if (EqualsNoCase(v.name, name)) return v;
  }
  return std::nullopt;
}

void CKeyTree::SetValue(std::string_view path, CKeyValue value) {
  if (NormalizePath(path).empty()) return;
  CreateKey(path);
  auto& values = keys_.at(Fold(path)).values;
  for (auto& v : values) {
    if (EqualsNoCase(v.name, value.name)) {
      value.name = v.name;
      v = std::move(value);
      return;
    }
  }
  values.push_back(std::move(value));
}

bool CKeyTree::DeleteValue(std::string_view path, std::string_view name) {
  const auto it = keys_.find(Fold(path));
  if (it == keys_.end()) return false;
  auto& values = it->second.values;
  const auto v = std::find_if(values.begin(), values.end(), [&](const CKeyValue& x) { return EqualsNoCase(x.name, name); });
  if (v == values.end()) return false;
  values.erase(v);
  return true;
}

void CKeyTree::DeleteTree(std::string_view path) {
  const std::string folded = Fold(path);
  if (folded.empty()) return;
  keys_.erase(folded);
  const std::string below = folded + '\\';
  for (auto it = keys_.lower_bound(below); it != keys_.end() && it->first.starts_with(below);) it = keys_.erase(it);
}

bool CKeyTree::HasSubKeys(std::string_view path) const {
  const std::string below = Fold(path) + '\\';
  const auto it = keys_.lower_bound(below);
  return it != keys_.end() && it->first.starts_with(below);
}

bool CKeyTree::DeleteKeyIfEmpty(std::string_view path) {
  const auto it = keys_.find(Fold(path));
  if (it == keys_.end() || !it->second.values.empty() || HasSubKeys(path)) return false;
  keys_.erase(it);
  return true;
}

std::string CKeyTree::Serialize() const {
  std::string out(kHeader);
  out += '\n';
  for (const auto& [folded, key] : keys_) {
    out += "K\t";
    AppendEscaped(out, key.path);
    out += '\n';
    for (const auto& v : key.values) {
      out += "V\t";
      AppendEscaped(out, v.name);
      if (v.type == EKeyValueType::String) {
        out += "\tS\t";
        AppendEscaped(out, v.text);
      } else {
        out += "\tN\t";
        out += std::to_string(v.number);
      }
      out += '\n';
    }
  }
  return out;
}

CKeyTree CKeyTree::Parse(std::string_view text) {
  CKeyTree tree;
  size_t pos = 0;
  bool first = true;
  std::optional<std::string> current;  // path of the last key line read
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return tree;
      first = false;
      continue;
    }
    const auto fields = SplitTabs(line);
    if (fields[0] == "K" && fields.size() == 2) {
      current = Unescape(fields[1]);
      if (current && NormalizePath(*current).empty()) current.reset();
      if (current) tree.CreateKey(*current);
    } else if (fields[0] == "V" && fields.size() == 4 && current) {
      auto name = Unescape(fields[1]);
      if (!name) continue;
      if (fields[2] == "S") {
        auto value = Unescape(fields[3]);
        if (value) tree.SetValue(*current, CKeyValue::String(std::move(*name), std::move(*value)));
      } else if (fields[2] == "N") {
        uint32_t n = 0;
        const auto f = fields[3];
        const auto r = std::from_chars(f.data(), f.data() + f.size(), n);
        if (r.ec == std::errc() && r.ptr == f.data() + f.size() && !f.empty())
          tree.SetValue(*current, CKeyValue::Number(std::move(*name), n));
      }
    }
  }
  return tree;
}
