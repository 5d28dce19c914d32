// A refusal's header as a camera may send it: the WWW-Authenticate lines are
// found, their challenges read and a Digest answer formed. Every answer must
// stay one header line and never carry the password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/auth_challenge.h"
#include "http/digest_auth.h"
#include "http/http_authenticator.h"

namespace {
constexpr char kPassword[] = "s3cret-pw";

bool IsTchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

void Check(const std::vector<CAuthChallenge>& challenges) {
  for (const auto& c : challenges) {
    if (c.scheme.empty()) std::abort();
    for (const auto& [name, value] : c.params) {
      if (name.empty()) std::abort();
      for (const char ch : name)
        if (!IsTchar(ch)) std::abort();  // lower-case tokens only
    }
  }
}

void CheckLine(const std::string& line) {
  if (line.empty()) return;
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) std::abort();
  if (line.find_first_of("\r\n") != line.size() - 2) std::abort();
  if (line.find(kPassword) != std::string::npos) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  Check(CAuthChallenge::Parse(header));
  const std::vector<std::string> values = CAuthChallenge::HeaderValues(header, "WWW-Authenticate");
  std::vector<CAuthChallenge> all;
  for (const auto& value : values) {
    if (value.find_first_of("\r\n") != std::string::npos) std::abort();
    const std::vector<CAuthChallenge> some = CAuthChallenge::Parse(value);
    Check(some);
    all.insert(all.end(), some.begin(), some.end());
  }

  CDigestAuth digest;
  if (CDigestAuth::Choose(all, digest)) {
    const std::string answer = digest.Authorization("user", kPassword, "GET", "/video?audio", 1, "0a4f113b");
    if (answer.empty() || answer.find_first_of("\r\n") != std::string::npos) std::abort();
    if (answer.find(kPassword) != std::string::npos) std::abort();
    const size_t at = answer.find(", response=\"");
    const size_t hexLength = digest.Hash() == EDigestHash::Sha256 ? 64 : 32;
    if (at == std::string::npos || answer.compare(at + 12 + hexLength, 1, "\"") != 0) std::abort();
  }

  // The whole round: the answer that follows the refusal is one line too.
  CHttpAuthenticator auth(true, "user", kPassword, "/video?audio");
  CheckLine(auth.NextAuthorization());
  auth.Refused(values);
  CheckLine(auth.NextAuthorization());
  auth.Refused(values);
  CheckLine(auth.NextAuthorization());
  return 0;
}
