#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "http/digest_auth.h"
#include "session/login_memory.h"

// The Authorization line of every request to one camera, and what a refusal
// means for the next request. Nothing is sent until the camera asks: its
// first refusal names a scheme, and the next request answers it on a new
// connection at once. A camera that asks for Basic gets the URL's
// credentials in Basic form on every request from then on; one that sends a
// Digest challenge gets answers to its latest challenge (a new cnonce and
// the next nonce count each time) and never Basic, even when it offers both.
//
// It holds the URL's credentials: nothing it forms goes anywhere but into a
// request. Not thread-safe: used by the one thread that makes the attempts.
class CHttpAuthenticator {
 public:
  // Answers in a row without a pause in between, before the refusal pause
  // applies all the same: a camera that calls every nonce stale must not
  // draw a connection storm.
  static constexpr int kMaxAnswersAtOnce = 3;

  // Without credentials no Authorization line is ever sent. known: what
  // this camera asked for on an earlier connection (Basic is then sent on
  // the first request).
  CHttpAuthenticator(bool hasCredentials, std::string user, std::string password, std::string uri,
                     ELoginScheme known = ELoginScheme::Unknown);

  // "Authorization: ...\r\n" for the next request, or empty.
  std::string NextAuthorization();
  // The camera refused the last request; challenges are its WWW-Authenticate
  // values. True when the next request answers a challenge and should go at
  // once: the last request did not answer one of that scheme, or the camera
  // says a Digest answer was right but its nonce stale, or it had already
  // let pictures through on that nonce. False for a password it rejects
  // and for a refusal with no challenge this client can answer: the caller
  // waits the refusal pause.
  bool Refused(const std::vector<std::string>& challenges);
  // Pictures arrived: the last request's answer is good.
  void Accepted();

  // Whether the next request answers a Digest challenge.
  bool UsesDigest() const { return haveDigest_; }
  // What the camera asked for last; Unknown until it asked.
  ELoginScheme Scheme() const { return scheme_; }

 private:
  // 128 bits from the system's random source as 32 hex digits; empty when
  // it gives none.
  static std::string NewCnonce();
  bool RefusedDigest(CDigestAuth offered);
  bool AtOnce(bool at);

  const bool hasCredentials_;
  const std::string user_, password_, uri_;
  const std::string basic_;  // "Authorization: Basic ...\r\n", or empty without credentials

  ELoginScheme scheme_;
  bool sentBasic_ = false;       // the last request carried Basic credentials
  bool haveDigest_ = false;
  CDigestAuth digest_;           // the camera's latest Digest challenge
  uint32_t nonceCount_ = 0;      // answers sent to digest_'s nonce
  std::string sessionCnonce_;    // "-sess": the cnonce of the first answer to digest_'s nonce
  bool sentDigest_ = false;      // the last request carried a Digest answer
  bool nonceAccepted_ = false;   // pictures arrived on an answer to digest_'s nonce
  int answersAtOnce_ = 0;        // requests in a row sent without a pause
};
