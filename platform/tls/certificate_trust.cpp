/*
 * Decides GIO's accept-certificate signal for one connection. With a pin set, the pin is compared
 * with the certificate's SHA-256; without one, GIO's error flags must be empty. Each refusal
 * stores a user-facing reason, with the displayed fingerprint, in refusal_, which Refusal and
 * FailureText read later from other threads under lock_. The static handler turns exceptions into
 * a refusal so that none cross into GIO's C code.
 */
#include "platform/tls/certificate_trust.h"

#include "platform/debug_log.h"
#include "platform/tls/certificate_fingerprint.h"
#include "platform/tls_fingerprint.h"

namespace {
// For a certificate nobody vouches for, its dates and names prove nothing:
// "not trusted" comes first, and pinning is the way out. For one a CA
// vouches for, the fault that made it unusable.
const char* Reason(GTlsCertificateFlags errors) {
  constexpr unsigned kUntrusted = G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_REVOKED |
                                  G_TLS_CERTIFICATE_INSECURE | G_TLS_CERTIFICATE_GENERIC_ERROR;
  // Example: UNKNOWN_CA with EXPIRED gives "certificate not trusted", while EXPIRED alone, on a
  // CA-issued certificate, gives "certificate expired".
  if (errors & kUntrusted) return "certificate not trusted";
  if (errors & G_TLS_CERTIFICATE_EXPIRED) return "certificate expired";
  if (errors & G_TLS_CERTIFICATE_NOT_ACTIVATED) return "certificate not yet valid";
  if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY) return "certificate host name mismatch";
  // Reached for any flag not tested above.
  return "certificate not trusted";
}
}  // namespace

CCertificateTrust::CCertificateTrust(std::string pin, std::string peer)
    : pin_(std::move(pin)), peer_(peer.empty() ? "peer" : std::move(peer)) {}

bool CCertificateTrust::Accept(GTlsCertificate* peer, GTlsCertificateFlags errors) {
  {
    std::lock_guard lk(lock_);
    // Set before any check, so Asked is true even when no certificate was shown.
    asked_ = true;
  }
  const std::string fingerprint = CertificateFingerprint(peer);
  if (fingerprint.empty()) {
    std::lock_guard lk(lock_);
    refusal_ = kHandshakeFailed;
    DebugLog(ELogLevel::Error, "tls", "%s showed no certificate", peer_.c_str());
    return false;
  }
  const std::string shown = ShowFingerprint(fingerprint);
  bool accepted = false;
  const char* reason = nullptr;
  if (!pin_.empty()) {
    // A plain string comparison, so it matches only when pin_ is in the 64 lower-case digit form.
    accepted = fingerprint == pin_;
    if (!accepted) reason = "certificate not trusted";
  } else {
    accepted = errors == 0;
    if (!accepted) reason = Reason(errors);
  }
  if (accepted) {
    DebugLog(ELogLevel::Info, "tls", "%s: certificate SHA-256 %s accepted (%s)", peer_.c_str(), shown.c_str(),
             pin_.empty() ? "the CA store trusts it" : "pinned");
    return true;
  }
  DebugLog(ELogLevel::Error, "tls", "%s: certificate SHA-256 %s refused: %s (%s, GIO flags 0x%x)", peer_.c_str(),
           shown.c_str(), reason,
           pin_.empty() ? "no pin" : "not the pinned one", static_cast<unsigned>(errors));
  std::lock_guard lk(lock_);
  refusal_ = std::string(reason) + " (SHA-256 " + shown + ")";
  return false;
}

gboolean CCertificateTrust::OnAcceptCertificate(GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags errors,
                                                gpointer self) {
  try {
    return static_cast<CCertificateTrust*>(self)->Accept(peer, errors) ? TRUE : FALSE;
  } catch (...) {
    DebugLog(ELogLevel::Error, "tls", "certificate check failed: %s", CurrentExceptionText());
    // This path leaves refusal_ as it was, so FailureText gives kHandshakeFailed unless an earlier
    // refusal was stored.
    return FALSE;
  }
}

bool CCertificateTrust::Asked() const {
  std::lock_guard lk(lock_);
  return asked_;
}

std::string CCertificateTrust::Refusal() const {
  std::lock_guard lk(lock_);
  return refusal_;
}

std::string CCertificateTrust::FailureText() const {
  std::string refusal = Refusal();
  return refusal.empty() ? kHandshakeFailed : refusal;
}
