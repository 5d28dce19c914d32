#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/auth_challenge.h"

// The hash behind a Digest challenge's algorithm.
enum class EDigestHash { Md5, Sha256 };

// What one Digest answer is computed from.
struct CDigestInput {
  EDigestHash hash = EDigestHash::Md5;
  bool session = false;  // "-sess": the first hash covers the nonce and a cnonce too
  std::string_view user, realm, password, method, uri, nonce;
  std::string_view qop;  // "auth", or empty for a server without qop (no nc, no cnonce)
  uint32_t nonceCount = 1;
  std::string_view cnonce;
  // "-sess": the cnonce of the first answer to this nonce. The session key
  // is made once per nonce (RFC 7616 3.4.2), and a server that keeps it
  // refuses a later answer whose key covers its own cnonce. Empty: this
  // answer is the first.
  std::string_view sessionCnonce;
};

// A camera's Digest challenge (RFC 7616, and RFC 2069 servers without qop)
// and the answers to it. Hashes through GLib's GChecksum.
class CDigestAuth {
 public:
  // The strongest challenge among them this client can answer: SHA-256 before
  // MD5 (each also as "-sess"), qop "auth" or none; among equals the first,
  // as the camera prefers. False when none can be answered.
  static bool Choose(const std::vector<CAuthChallenge>& challenges, CDigestAuth& chosen);
  // The "response" value, lower-case hex.
  static std::string Response(const CDigestInput& in);

  // The Authorization header's value for one request. Empty when a value
  // cannot be carried in a quoted string (a control character in the user
  // name or the URI), so the caller sends none rather than a broken line.
  // sessionCnonce as in CDigestInput.
  std::string Authorization(std::string_view user, std::string_view password, std::string_view method,
                            std::string_view uri, uint32_t nonceCount, std::string_view cnonce,
                            std::string_view sessionCnonce = {}) const;

  const std::string& Nonce() const { return nonce_; }
  const std::string& Realm() const { return realm_; }
  const std::string& Opaque() const { return opaque_; }
  // The camera knew the password right but the nonce was old.
  bool Stale() const { return stale_; }
  EDigestHash Hash() const { return hash_; }
  bool Session() const { return session_; }
  bool HasQop() const { return qopAuth_; }

 private:
  static bool Read(const CAuthChallenge& challenge, CDigestAuth& digest);

  EDigestHash hash_ = EDigestHash::Md5;
  bool session_ = false;
  std::string algorithm_;  // as the camera spelled it; empty when it named none, and then none is sent
  std::string realm_;
  std::string nonce_;
  std::string opaque_;
  bool hasOpaque_ = false;
  bool qopAuth_ = false;
  bool stale_ = false;
};
