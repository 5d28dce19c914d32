#pragma once
#include <gio/gio.h>

#include <mutex>
#include <string>

// The one rule by which a camera's TLS certificate is accepted, for every
// receiver:
// - with a pin (the SHA-256 of one certificate), exactly that certificate is
//   accepted and any other refused, also one a CA vouches for;
// - without one, a certificate that the CA store (CreateTrustDatabase)
//   trusts for the camera's host name, and nothing else.
// A refusal is remembered as the status text a user sees, with the
// certificate's full fingerprint so that it can be compared and pinned:
// "certificate not trusted (SHA-256 AB:CD:...)".
//
// One object per connection attempt. Accept runs on whichever thread GIO
// emits "accept-certificate" on; Refusal and FailureText may be read on any
// thread. Holds no GIO object.
class CCertificateTrust {
 public:
  static constexpr const char* kHandshakeFailed = "TLS handshake failed";

  // pin: 64 lower-case hexadecimal digits, or empty. peer names the camera
  // in the log ("host:port"; never with credentials).
  explicit CCertificateTrust(std::string pin, std::string peer = {});

  // The decision of GIO's "accept-certificate" signal. errors are GIO's
  // findings against the CA store the connection was given; with a pin they
  // do not matter.
  bool Accept(GTlsCertificate* peer, GTlsCertificateFlags errors);

  // A GTlsConnection's "accept-certificate" handler; self is the trust.
  static gboolean OnAcceptCertificate(GTlsConnection* connection, GTlsCertificate* peer,
                                      GTlsCertificateFlags errors, gpointer self);

  // Whether Accept has run: GIO asks only about a certificate its store
  // does not vouch for, so a connection that was never asked checks after
  // its handshake.
  bool Asked() const;
  // Why the last certificate was refused; empty when none was.
  std::string Refusal() const;
  // What a failed handshake tells the user: the refusal, else kHandshakeFailed.
  std::string FailureText() const;

  const std::string& Pin() const { return pin_; }

 private:
  const std::string pin_;
  const std::string peer_;

  // Guarded by lock_.
  mutable std::mutex lock_;
  bool asked_ = false;
  std::string refusal_;
};
