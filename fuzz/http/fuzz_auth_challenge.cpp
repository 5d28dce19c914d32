// A refusal's header as a camera may send it: the WWW-Authenticate lines are
// found, their challenges read and a Digest answer formed. Every answer must
// stay one header line that reads back as sent, and never carry the password
// unless the camera's own text held it (an answer echoes the nonce, realm and
// opaque). A camera that offers Digest never gets Basic.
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
constexpr char kUser[] = "user";
constexpr char kUri[] = "/video?audio";
constexpr char kCnonce[] = "0a4f113b";

bool IsTchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

bool IsLowerHex(const std::string& s) {
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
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

bool Equals(const std::string* value, const std::string& expected) { return value != nullptr && *value == expected; }

// The answer read back with the challenge parser, as a camera reads it:
// one Digest element with a response of the hash's length, whose echoed
// values read back as sent. The parser keeps the first of a name sent
// twice, so it is the echoes reading back whole that show that none of them
// carried a response of its own.
void CheckAnswer(const CDigestAuth& digest, const std::string& answer) {
  if (answer.empty() || answer.find_first_of("\r\n") != std::string::npos) std::abort();
  const std::vector<CAuthChallenge> back = CAuthChallenge::Parse(answer);
  if (back.size() != 1 || back[0].scheme != "Digest") std::abort();
  const CAuthChallenge& a = back[0];
  const std::string* response = a.Param("response");
  const size_t hexLength = digest.Hash() == EDigestHash::Sha256 ? 64 : 32;
  if (response == nullptr || response->size() != hexLength || !IsLowerHex(*response)) std::abort();
  if (!Equals(a.Param("username"), kUser) || !Equals(a.Param("uri"), kUri) || !Equals(a.Param("nonce"), digest.Nonce()) ||
      !Equals(a.Param("realm"), digest.Realm()))
    std::abort();
  if (!digest.Opaque().empty() && !Equals(a.Param("opaque"), digest.Opaque())) std::abort();
  if (digest.HasQop() && (!Equals(a.Param("cnonce"), kCnonce) || !Equals(a.Param("qop"), "auth"))) std::abort();
}

// A leak is the password in an answer when the camera's text did not hold it.
void CheckLine(const std::string& line, bool passwordInInput) {
  if (line.empty()) return;
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) std::abort();
  if (line.find_first_of("\r\n") != line.size() - 2) std::abort();
  if (!passwordInInput && line.find(kPassword) != std::string::npos) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  const bool passwordInInput = header.find(kPassword) != std::string::npos;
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
  const bool digestOffered = CDigestAuth::Choose(all, digest);
  if (digestOffered) {
    const std::string answer = digest.Authorization(kUser, kPassword, "GET", kUri, 1, kCnonce);
    if (!passwordInInput && answer.find(kPassword) != std::string::npos) std::abort();
    CheckAnswer(digest, answer);
  }

  // The whole round: nothing before the camera asks, then one line each
  // time, and never Basic to a camera that offers Digest.
  CHttpAuthenticator auth(true, kUser, kPassword, kUri);
  if (!auth.NextAuthorization().empty()) std::abort();
  for (int round = 0; round < 2; ++round) {
    auth.Refused(values);
    const std::string line = auth.NextAuthorization();
    CheckLine(line, passwordInInput);
    if (digestOffered && line.starts_with("Authorization: Basic ")) std::abort();
  }
  return 0;
}
