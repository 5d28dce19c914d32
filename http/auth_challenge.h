#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One challenge of a camera's WWW-Authenticate header: a scheme ("Digest",
// "Basic" ...) with its parameters, or with a token68 blob.
//
// Camera bytes: parsing never fails and never reads outside its input; what
// cannot be read is left out, so a garbled challenge is one the client does
// not answer.
struct CAuthChallenge {
  std::string scheme;  // as sent; compare without letter case
  // Names lower-cased, values with quotes and escapes removed, in the order
  // sent; a name sent twice keeps its first value.
  std::vector<std::pair<std::string, std::string>> params;
  std::string token68;

  // The value of a parameter (lower-case name), or nullptr.
  const std::string* Param(std::string_view name) const;

  // Every challenge in one header value ("Digest realm=\"a\", nonce=x, Basic
  // realm=b"), in order.
  static std::vector<CAuthChallenge> Parse(std::string_view value);
  // The values of every header line named name (any letter case) in a block
  // of header lines; continuation lines are joined to the line before.
  static std::vector<std::string> HeaderValues(std::string_view header, std::string_view name);
};
