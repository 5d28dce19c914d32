#include "http/http_authenticator.h"

#include <glib.h>

#include <cstdio>

#include "http/auth_challenge.h"
#include "http/network_connection.h"

namespace {
std::string BasicLine(bool hasCredentials, const std::string& user, const std::string& password) {
  if (!hasCredentials) return {};
  const std::string text = user + ":" + password;
  return "Authorization: Basic " +
         CNetworkConnection::EncodeBase64(reinterpret_cast<const uint8_t*>(text.data()), text.size()) + "\r\n";
}
}  // namespace

CHttpAuthenticator::CHttpAuthenticator(bool hasCredentials, std::string user, std::string password, std::string uri)
    : hasCredentials_(hasCredentials),
      user_(std::move(user)),
      password_(std::move(password)),
      uri_(std::move(uri)),
      basic_(BasicLine(hasCredentials_, user_, password_)) {}

// 128 bits from GLib's generator, which seeds itself from the system's
// random source: the camera must not be able to guess it.
std::string CHttpAuthenticator::NewCnonce() {
  char text[33];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", g_random_int(), g_random_int(), g_random_int(),
                g_random_int());
  return text;
}

std::string CHttpAuthenticator::NextAuthorization() {
  sentDigest_ = false;
  if (!hasCredentials_) return {};
  if (!haveDigest_) return basic_;
  // Not Basic to a camera that asked for Digest: that would show it the password.
  // A user name that cannot be answered with counts as an answer all the
  // same, so that its refusal waits the pause.
  sentDigest_ = true;
  const std::string value = digest_.Authorization(user_, password_, "GET", uri_, nonceCount_ + 1, NewCnonce());
  if (value.empty()) return {};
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
  CDigestAuth offered;
  if (!CDigestAuth::Choose(all, offered)) {
    // Basic, or nothing this client can answer: Basic as before, after the pause.
    haveDigest_ = false;
    answersAtOnce_ = 0;
    return false;
  }
  const bool answered = sentDigest_;
  // A camera that let pictures through on a nonce and now refuses an answer
  // to it has retired the nonce, whether it says "stale" or not.
  const bool retired = answered && nonceAccepted_;
  if (!haveDigest_ || offered.Nonce() != digest_.Nonce()) {
    nonceCount_ = 0;
    nonceAccepted_ = false;
  }
  digest_ = std::move(offered);
  haveDigest_ = true;

  const bool atOnce = (!answered || digest_.Stale() || retired) && answersAtOnce_ < kMaxAnswersAtOnce;
  answersAtOnce_ = atOnce ? answersAtOnce_ + 1 : 0;
  return atOnce;
}

void CHttpAuthenticator::Accepted() {
  nonceAccepted_ = sentDigest_;
  answersAtOnce_ = 0;
}
