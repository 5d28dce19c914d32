#include "http/http_authenticator.h"

#include <cstdio>

#include "http/auth_challenge.h"
#include "http/network_connection.h"
#include "platform/ascii_text.h"
#include "platform/debug_log.h"
#include "platform/system_random.h"

namespace {
std::string BasicLine(bool hasCredentials, const std::string& user, const std::string& password) {
  if (!hasCredentials) return {};
  const std::string text = user + ":" + password;
  return "Authorization: Basic " +
         CNetworkConnection::EncodeBase64(reinterpret_cast<const uint8_t*>(text.data()), text.size()) + "\r\n";
}

bool OffersBasic(const std::vector<CAuthChallenge>& challenges) {
  for (const auto& c : challenges)
    if (EqualsNoCase(c.scheme, "Basic")) return true;
  return false;
}
}  // namespace

CHttpAuthenticator::CHttpAuthenticator(bool hasCredentials, std::string user, std::string password, std::string uri,
                                       ELoginScheme known)
    : hasCredentials_(hasCredentials),
      user_(std::move(user)),
      password_(std::move(password)),
      uri_(std::move(uri)),
      basic_(BasicLine(hasCredentials_, user_, password_)),
      scheme_(known) {}

// The camera must not be able to guess it, so not from a seeded generator.
std::string CHttpAuthenticator::NewCnonce() {
  unsigned char bytes[16];
  if (!SystemRandomBytes(bytes, sizeof bytes)) {
    DebugLog(ELogLevel::Error, "http", "no random bytes for a Digest answer");
    return {};
  }
  std::string text;
  char digits[3];
  for (const unsigned char b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

std::string CHttpAuthenticator::NextAuthorization() {
  sentDigest_ = sentBasic_ = false;
  if (!hasCredentials_) return {};
  if (!haveDigest_) {
    if (scheme_ != ELoginScheme::Basic) return {};
    sentBasic_ = true;
    return basic_;
  }
  // A user name that cannot be answered with counts as an answer all the
  // same, so that its refusal waits the pause.
  sentDigest_ = true;
  const std::string cnonce = NewCnonce();
  if (cnonce.empty()) return {};
  const std::string& sessionCnonce = sessionCnonce_.empty() ? cnonce : sessionCnonce_;
  const std::string value =
      digest_.Authorization(user_, password_, "GET", uri_, nonceCount_ + 1, cnonce, sessionCnonce);
  if (value.empty()) return {};
  if (sessionCnonce_.empty()) sessionCnonce_ = cnonce;
  ++nonceCount_;
  return "Authorization: " + value + "\r\n";
}

bool CHttpAuthenticator::Refused(const std::vector<std::string>& challenges) {
  if (!hasCredentials_) return false;
  std::vector<CAuthChallenge> all;
  for (const auto& value : challenges) {
    std::vector<CAuthChallenge> some = CAuthChallenge::Parse(value);
    all.insert(all.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  // No challenge at all (a 503, say): what the camera asked for before holds.
  if (all.empty()) return AtOnce(false);
  // Digest first: Basic would show the password to a camera that can do better.
  CDigestAuth offered;
  if (CDigestAuth::Choose(all, offered)) return RefusedDigest(std::move(offered));
  haveDigest_ = false;
  if (!OffersBasic(all)) {
    // Nothing this client can answer: no credentials, and the pause.
    scheme_ = ELoginScheme::Unknown;
    return AtOnce(false);
  }
  scheme_ = ELoginScheme::Basic;
  // Basic refused after Basic: a wrong password.
  return AtOnce(!sentBasic_);
}

bool CHttpAuthenticator::RefusedDigest(CDigestAuth offered) {
  scheme_ = ELoginScheme::Digest;
  const bool answered = sentDigest_;
  // A camera that let pictures through on a nonce and now refuses an answer
  // to it has retired the nonce, whether it says "stale" or not.
  const bool retired = answered && nonceAccepted_;
  if (!haveDigest_ || offered.Nonce() != digest_.Nonce()) {
    nonceCount_ = 0;
    sessionCnonce_.clear();
    nonceAccepted_ = false;
  }
  digest_ = std::move(offered);
  haveDigest_ = true;
  return AtOnce(!answered || digest_.Stale() || retired);
}

bool CHttpAuthenticator::AtOnce(bool at) {
  at = at && answersAtOnce_ < kMaxAnswersAtOnce;
  answersAtOnce_ = at ? answersAtOnce_ + 1 : 0;
  return at;
}

void CHttpAuthenticator::Accepted() {
  nonceAccepted_ = sentDigest_;
  answersAtOnce_ = 0;
}
