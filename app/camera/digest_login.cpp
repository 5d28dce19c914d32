/*
 * Checks HTTP Digest logins for the test camera. Challenge records a fresh nonce and returns one
 * WWW-Authenticate line per configured algorithm. Check parses a later request's Authorization
 * header and tests its fields against the settings and the request line. It then recomputes the
 * expected response with libavutil hashes and updates that nonce's record. Check knows a nonce
 * only after Challenge has issued it, and all client threads share the nonce map under lock_.
 */
#include "app/camera/digest_login.h"

#include "platform/ascii_text.h"

#include <cstdio>
#include <cstdlib>
#include <random>

extern "C" {
#include <libavutil/hash.h>
}

namespace {
// Each byte is written as two lower-case hex digits, so 12 bytes give 24 characters.
std::string RandomHex(size_t bytes) {
  std::random_device random;
  std::string out;
  char digits[3];
  for (size_t i = 0; i < bytes; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(random() & 0xff));
    out += digits;
  }
  return out;
}

// Any name other than "SHA-256" hashes with MD5; the result is lower-case hex, or empty if no hash
// context can be made.
std::string Hash(const std::string& algorithm, const std::string& text) {
  AVHashContext* context = nullptr;
  if (av_hash_alloc(&context, algorithm == "SHA-256" ? "SHA256" : "MD5") < 0) return {};
  av_hash_init(context);
  av_hash_update(context, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  uint8_t hex[2 * AV_HASH_MAX_SIZE + 1] = {};
  av_hash_final_hex(context, hex, sizeof hex);
  av_hash_freep(&context);
  return reinterpret_cast<const char*>(hex);
}

// The parameters of "Digest a=b, c=\"d\"" (names lower-cased).
std::map<std::string, std::string> ReadParams(const std::string& text) {
  std::map<std::string, std::string> params;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    const size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string name;
    for (size_t k = i; k < eq; ++k)
      if (text[k] != ' ') name += AsciiLower(text[k]);
    std::string value;
    i = eq + 1;
    // Backslash escapes are taken literally, so "a\"b" yields a"b; an unterminated quote runs to
    // the end.
    if (i < text.size() && text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      ++i;
    } else {
      while (i < text.size() && text[i] != ',') value += text[i++];
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    // emplace keeps the first value when a name repeats.
    params.emplace(name, value);
  }
  return params;
}

// The value of the request's Authorization line, or empty.
std::string Authorization(const std::string& request) {
  // The search starts at the first CR LF, so the request line is never taken as a header; the name
  // matches in any case, and 14 is the length of "Authorization:".
  for (size_t line = request.find("\r\n"); line != std::string::npos; line = request.find("\r\n", line + 2)) {
    if (!StartsWithNoCase(std::string_view(request).substr(line + 2), "Authorization:")) continue;
    const size_t start = request.find_first_not_of(' ', line + 2 + 14);
    const size_t end = request.find("\r\n", line + 2);
    if (start == std::string::npos || start >= end) return {};
    return request.substr(start, end - start);
  }
  return {};
}

// "/video?audio" from "GET /video?audio HTTP/1.0".
std::string RequestTarget(const std::string& request) {
  const size_t from = request.find(' ');
  const size_t to = from == std::string::npos ? from : request.find(' ', from + 1);
  return to == std::string::npos ? std::string() : request.substr(from + 1, to - from - 1);
}
}  // namespace

CDigestLogin::CDigestLogin(std::string user, std::string password, std::vector<std::string> algorithms,
                           int nonceUses)
    : user_(std::move(user)),
      password_(std::move(password)),
      algorithms_(std::move(algorithms)),
      nonceUses_(nonceUses),
      opaque_(RandomHex(12)) {}

std::string CDigestLogin::Challenge(bool stale) {
  std::string nonce;
  {
    std::lock_guard lk(lock_);
    // Slashes and '=' as in the nonces of real cameras (base64).
    nonce = RandomHex(16) + "/" + std::to_string(++issued_) + "==";
    // Each nonce starts with no uses and count 0.
    nonces_[nonce] = CNonce{};
  }
  if (stale) ++staleChallenges_;
  std::string lines;
  for (const auto& algorithm : algorithms_) {
    lines += "WWW-Authenticate: Digest realm=\"" + std::string(kRealm) + "\", qop=\"auth\", algorithm=" + algorithm +
             ", nonce=\"" + nonce + "\", opaque=\"" + opaque_ + "\"" + (stale ? ", stale=true" : "") + "\r\n";
  }
  return lines;
}

CDigestLogin::EVerdict CDigestLogin::Check(const std::string& request) {
  const std::string value = Authorization(request);
  if (!StartsWithNoCase(value, "Digest ")) return EVerdict::Rejected;
  auto params = ReadParams(value.substr(7));
  // A missing algorithm counts as MD5, which must still be among those offered; names compare
  // case-sensitively.
  const std::string algorithm = params.count("algorithm") ? params["algorithm"] : "MD5";
  bool offered = false;
  for (const auto& a : algorithms_) offered = offered || a == algorithm;
  // operator[] inserts empty values for missing names, which then fail the checks below.
  const std::string& nonce = params["nonce"];
  const std::string& count = params["nc"];
  const std::string& cnonce = params["cnonce"];
  // Checks username, realm, uri against the request target, qop, opaque, a non-empty cnonce and an
  // eight-character nc.
  if (!offered || params["username"] != user_ || params["realm"] != kRealm || params["uri"] != RequestTarget(request) ||
      params["qop"] != "auth" || params["opaque"] != opaque_ || cnonce.empty() || count.size() != 8)
    return EVerdict::Rejected;
  char* end = nullptr;
  const unsigned long nc = std::strtoul(count.c_str(), &end, 16);
  // An nc that strtoul cannot read fully as hex, such as 0000000g, is rejected.
  if (*end != '\0') return EVerdict::Rejected;

  // "-sess": the session key is made from the first answer's cnonce and kept
  // for the nonce, as a server does that hands it on (RFC 7616 3.4.2); a
  // later answer must be made with that key, not with its own cnonce.
  const bool session = algorithm.ends_with("-sess");
  const std::string hash = session ? algorithm.substr(0, algorithm.size() - 5) : algorithm;
  // The lock covers lookup through update, so two answers with the same nonce and nc cannot both
  // pass.
  std::lock_guard lk(lock_);
  const auto known = nonces_.find(nonce);
  // A nonce this camera never issued, or a count seen before: a replay.
  if (known == nonces_.end() || nc <= known->second.lastCount) return EVerdict::Rejected;
  // HA2 always uses the GET method.
  std::string ha1 = Hash(hash, user_ + ":" + kRealm + ":" + password_);
  if (session) {
    ha1 = known->second.sessionKey.empty() ? Hash(hash, ha1 + ":" + nonce + ":" + cnonce) : known->second.sessionKey;
  }
  const std::string ha2 = Hash(hash, "GET:" + params["uri"]);
  if (params["response"] != Hash(hash, ha1 + ":" + nonce + ":" + count + ":" + cnonce + ":auth:" + ha2))
    return EVerdict::Rejected;
  if (session) known->second.sessionKey = ha1;
  known->second.lastCount = static_cast<uint32_t>(nc);
  // The count and session key are stored first, so a stale answer still uses up its nc: with
  // nonceUses 2, the third valid answer gets Stale and uses stays 2.
  if (nonceUses_ > 0 && known->second.uses >= nonceUses_) return EVerdict::Stale;
  ++known->second.uses;
  return EVerdict::Accepted;
}
