#include "http/auth_challenge.h"

#include "platform/ascii_text.h"

namespace {
bool IsWhite(char c) { return c == ' ' || c == '\t'; }

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsTchar(char c) { return IsAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos; }

bool IsToken68Char(char c) { return IsAlnum(c) || std::string_view("-._~+/").find(c) != std::string_view::npos; }

// Reads one header value left to right; every step stays inside it.
class CValueReader {
 public:
  explicit CValueReader(std::string_view text) : text_(text) {}

  bool End() const { return pos_ >= text_.size(); }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  size_t Pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }
  std::string_view Slice(size_t from, size_t to) const { return text_.substr(from, to - from); }

  void SkipWhite() {
    while (!End() && IsWhite(text_[pos_])) ++pos_;
  }
  // Blanks and the commas of empty list elements.
  void SkipSeparators() {
    while (!End() && (IsWhite(text_[pos_]) || text_[pos_] == ',')) ++pos_;
  }
  std::string_view Token() {
    const size_t start = pos_;
    while (!End() && IsTchar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // A quoted string without its quotes and escapes (an unclosed one runs to
  // the end), or a bare value up to the next blank or comma. Cameras send
  // bare values that are no tokens ("nonce=ab/c=="), so any byte counts.
  std::string Value() {
    std::string out;
    if (Peek() == '"') {
      ++pos_;
      while (!End()) {
        const char c = text_[pos_++];
        if (c == '"') break;
        if (c == '\\' && !End()) out += text_[pos_++];
        else out += c;
      }
      return out;
    }
    while (!End() && !IsWhite(text_[pos_]) && text_[pos_] != ',') out += text_[pos_++];
    return out;
  }
  // Past whatever remains of the current list element, to its comma or the end.
  void SkipElement() {
    while (!End() && Peek() != ',') {
      if (Peek() == '"') Value();
      else ++pos_;
    }
  }
  // Whether a parameter ("name =") starts here; the position is kept.
  bool AtParameter() {
    const size_t start = pos_;
    const bool named = !Token().empty();
    SkipWhite();
    const bool is = named && Peek() == '=';
    pos_ = start;
    return is;
  }
  // Whether the current list element ends here (after blanks).
  bool AtElementEnd() {
    const size_t start = pos_;
    SkipWhite();
    const bool is = End() || Peek() == ',';
    pos_ = start;
    return is;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// "abc==" or "abc" alone in its list element: a token68. Moves past it when so.
bool ReadToken68(CValueReader& in, std::string& token68) {
  const size_t start = in.Pos();
  while (!in.End() && IsToken68Char(in.Peek())) in.Seek(in.Pos() + 1);
  const bool word = in.Pos() > start;
  while (in.Peek() == '=') in.Seek(in.Pos() + 1);
  // Anything after it ("name=value") makes it a parameter.
  if (!word || !in.AtElementEnd()) {
    in.Seek(start);
    return false;
  }
  token68 = std::string(in.Slice(start, in.Pos()));
  return true;
}

// Parameters until the element that starts the next challenge.
void ReadParameters(CValueReader& in, CAuthChallenge& challenge) {
  for (;;) {
    in.SkipWhite();
    if (!in.AtParameter()) {
      in.SkipElement();  // junk where a parameter belongs
    } else {
      const std::string name = Lower(in.Token());
      in.SkipWhite();
      in.Seek(in.Pos() + 1);  // "="
      in.SkipWhite();
      std::string value = in.Value();
      if (challenge.Param(name) == nullptr) challenge.params.emplace_back(name, std::move(value));
      in.SkipElement();  // anything after the value
    }
    if (in.End()) return;
    const size_t comma = in.Pos();
    in.SkipSeparators();
    if (in.End() || !in.AtParameter()) {
      in.Seek(comma);
      return;
    }
  }
}
}  // namespace

const std::string* CAuthChallenge::Param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return &v;
  return nullptr;
}

std::vector<CAuthChallenge> CAuthChallenge::Parse(std::string_view value) {
  std::vector<CAuthChallenge> out;
  CValueReader in(value);
  for (;;) {
    in.SkipSeparators();
    if (in.End()) return out;
    if (in.AtParameter()) {
      // A parameter without a scheme before it belongs to no challenge.
      in.Token();
      in.SkipWhite();
      in.Seek(in.Pos() + 1);
      in.SkipWhite();
      in.Value();
      in.SkipElement();
      continue;
    }
    const std::string_view scheme = in.Token();
    if (scheme.empty() || (!IsWhite(in.Peek()) && !in.AtElementEnd())) {
      in.SkipElement();
      continue;
    }
    CAuthChallenge challenge;
    challenge.scheme = std::string(scheme);
    in.SkipWhite();
    if (!in.End() && in.Peek() != ',') {
      if (!ReadToken68(in, challenge.token68)) ReadParameters(in, challenge);
    }
    out.push_back(std::move(challenge));
  }
}

std::vector<std::string> CAuthChallenge::HeaderValues(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  bool continuing = false;  // the line before was one of ours
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(pos, end - pos);
    pos = end + (header.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) {
      continuing = false;
    } else if (IsWhite(line.front())) {
      if (continuing) values.back() += " " + std::string(TrimAscii(line));
    } else {
      const size_t colon = line.find(':');
      continuing = colon != std::string_view::npos && EqualsNoCase(TrimAscii(line.substr(0, colon)), name);
      if (continuing) values.emplace_back(TrimAscii(line.substr(colon + 1)));
    }
  }
  return values;
}
