#include "platform/tls/certificate_trust.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tls/certificate_fingerprint.h"
#include "platform/tls/trust_database.h"
#include "test_certificates.h"

namespace {
using test_certificates::CCertificate;
using test_certificates::SharedCertificates;

// A GTlsCertificate read from a test file, released at the end of the scope.
class Loaded {
 public:
  // If loading fails, certificate_ is null and the reason is dropped, because the error argument
  // is null. Tests check get() before use, and the destructor skips the unref in that case.
  explicit Loaded(const CCertificate& c) : certificate_(g_tls_certificate_new_from_file(c.certFile.c_str(), nullptr)) {}
  ~Loaded() {
    if (certificate_ != nullptr) g_object_unref(certificate_);
  }
  GTlsCertificate* get() const { return certificate_; }

 private:
  GTlsCertificate* certificate_;
};

class CertificateTrust : public testing::Test {
 protected:
  // Fails every test of the fixture, with openssl's output, when any certificate could not be
  // made, rather than letting later steps read files that are not there.
  void SetUp() override { ASSERT_TRUE(SharedCertificates().Ok()) << SharedCertificates().Error(); }
  // A reference to one set for the whole program; it stays valid because SharedCertificates
  // returns a function-local static.
  const test_certificates::CTestCertificates& certs = SharedCertificates();
};

TEST_F(CertificateTrust, FingerprintIsTheSha256OfTheDerBytes) {
  // Four certificates made in different ways, so a fingerprint that did not depend on the DER
  // bytes could not pass for all of them.
  for (const CCertificate* c : {&certs.SelfSigned(), &certs.Ca(), &certs.Leaf(), &certs.Expired()}) {
    SCOPED_TRACE(c->certFile);
    Loaded loaded(*c);
    ASSERT_NE(loaded.get(), nullptr);
    // Digits() drops openssl's colons and lowers the case, so "AB:CD:..." becomes "abcd...".
    EXPECT_EQ(CertificateFingerprint(loaded.get()), c->Digits());
  }
  // A null certificate gives an empty fingerprint.
  EXPECT_EQ(CertificateFingerprint(nullptr), "");
}

// GIO's findings (as the handshake hands them to "accept-certificate") and
// the pin, against the decision and the text a user sees.
TEST_F(CertificateTrust, OneRuleDecidesAndSaysWhy) {
  constexpr auto kUnknownCa = G_TLS_CERTIFICATE_UNKNOWN_CA;
  // No flag set: what GIO reports for a chain it accepts in full.
  constexpr auto kNone = static_cast<GTlsCertificateFlags>(0);
  struct Case {
    const char* what;
    std::string pin;
    const CCertificate* peer;
    GTlsCertificateFlags errors;
    bool accepted;
    std::string refusal;  // before " (SHA-256 <the peer's>)"
  };
  // Without a pin, any flag refuses, and the text names the fault. Unknown CA outranks a date
  // fault when both are set. With a pin the flags do not matter and only the peer's digits decide:
  // the pinned self-signed certificate passes despite three faults, while a leaf that GIO accepts
  // is refused because its digits differ.
  const Case cases[] = {
      {"a CA vouches for it", "", &certs.Leaf(), kNone, true, ""},
      {"unknown CA", "", &certs.SelfSigned(), kUnknownCa, false, "certificate not trusted"},
      {"unknown CA before its dates", "", &certs.SelfSigned(),
       static_cast<GTlsCertificateFlags>(kUnknownCa | G_TLS_CERTIFICATE_EXPIRED), false, "certificate not trusted"},
      {"revoked", "", &certs.Leaf(), G_TLS_CERTIFICATE_REVOKED, false, "certificate not trusted"},
      {"expired", "", &certs.Expired(), G_TLS_CERTIFICATE_EXPIRED, false, "certificate expired"},
      {"not yet valid", "", &certs.NotYetValid(), G_TLS_CERTIFICATE_NOT_ACTIVATED, false,
       "certificate not yet valid"},
      {"another host's", "", &certs.OtherHost(), G_TLS_CERTIFICATE_BAD_IDENTITY, false,
       "certificate host name mismatch"},
      {"pinned: its own faults do not matter", certs.SelfSigned().Digits(), &certs.SelfSigned(),
       static_cast<GTlsCertificateFlags>(kUnknownCa | G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_EXPIRED),
       true, ""},
      {"pinned: a CA-trusted other one is refused", certs.SelfSigned().Digits(), &certs.Leaf(), kNone, false,
       "certificate not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded peer(*c.peer);
    // A fresh rule for each case, so a refusal from one case cannot carry into the next.
    CCertificateTrust trust(c.pin);
    EXPECT_EQ(trust.Accept(peer.get(), c.errors), c.accepted);
    // For example "certificate expired (SHA-256 AB:CD:...)": the refusal followed by the colon
    // form of the peer's fingerprint, or empty when accepted.
    const std::string text = c.accepted ? "" : c.refusal + " (SHA-256 " + c.peer->fingerprint + ")";
    EXPECT_EQ(trust.Refusal(), text);
    // When nothing was refused, FailureText falls back to a generic handshake message; otherwise
    // it is the refusal itself.
    EXPECT_EQ(trust.FailureText(), c.accepted ? "TLS handshake failed" : text);
  }
  CCertificateTrust trust("");
  // A handshake with no peer certificate is refused, and only the generic text is shown.
  EXPECT_FALSE(trust.Accept(nullptr, kNone));
  EXPECT_EQ(trust.FailureText(), "TLS handshake failed");
}

// The CA store each setting gives, through GIO's own verification of the
// test certificates for 127.0.0.1, and the rule's verdict on the result.
class TrustDatabase : public CertificateTrust {
 protected:
  // The tests change the process environment, so clearing the variable keeps later tests on the
  // system store.
  void TearDown() override { unsetenv(kCaFileVariable); }

  // The refusal text for a peer at 127.0.0.1, empty when accepted.
  static std::string Verdict(const std::string& pin, const CCertificate& peer) {
    // A null database is reported as a string that no expected verdict equals, so the comparison
    // fails visibly instead of crashing.
    GTlsDatabase* database = CreateTrustDatabase(pin);
    if (database == nullptr) return "no database";
    Loaded certificate(peer);
    // The address that every test certificate except OtherHost is made for.
    GSocketConnectable* identity = g_network_address_new("127.0.0.1", 443);
    // GIO's flags for this chain, given to the rule just as the handshake hands them over.
    const GTlsCertificateFlags errors =
        g_tls_database_verify_chain(database, certificate.get(), G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    g_object_unref(identity);
    g_object_unref(database);
    CCertificateTrust trust(pin);
    // Empty on acceptance, which matches an accepted case in the expectations.
    return trust.Accept(certificate.get(), errors) ? "" : trust.Refusal();
  }
  static std::string Refused(const char* why, const CCertificate& peer) {
    return std::string(why) + " (SHA-256 " + peer.fingerprint + ")";
  }
};

TEST_F(TrustDatabase, APrivateCaFileTrustsExactlyItsOwnCertificates) {
  // The positive control: the system's store knows nothing of the test CA.
  unsetenv(kCaFileVariable);
  // Without this refusal, the acceptance below could come from the system store rather than from
  // the file.
  EXPECT_EQ(Verdict("", certs.Leaf()), Refused("certificate not trusted", certs.Leaf()));

  // The third argument 1 overwrites any earlier value.
  setenv(kCaFileVariable, certs.Ca().certFile.c_str(), 1);
  EXPECT_EQ(Verdict("", certs.Leaf()), "");
  // The file vouches for the chain, but the name, the dates and the self-signed certificate are
  // still judged, each with its own text.
  EXPECT_EQ(Verdict("", certs.OtherHost()), Refused("certificate host name mismatch", certs.OtherHost()));
  EXPECT_EQ(Verdict("", certs.Expired()), Refused("certificate expired", certs.Expired()));
  EXPECT_EQ(Verdict("", certs.NotYetValid()), Refused("certificate not yet valid", certs.NotYetValid()));
  EXPECT_EQ(Verdict("", certs.SelfSigned()), Refused("certificate not trusted", certs.SelfSigned()));

  // A file that cannot be read trusts nothing, never the system's store instead.
  setenv(kCaFileVariable, (certs.Folder() + "/missing.pem").c_str(), 1);
  EXPECT_EQ(Verdict("", certs.Leaf()), Refused("certificate not trusted", certs.Leaf()));
}

TEST_F(TrustDatabase, WithAPinNoStoreVouchesForAnyCertificate) {
  setenv(kCaFileVariable, certs.Ca().certFile.c_str(), 1);
  // The store alone would take the leaf: with another pin it is refused.
  EXPECT_EQ(Verdict(certs.SelfSigned().Digits(), certs.Leaf()), Refused("certificate not trusted", certs.Leaf()));
  // The pin alone admits its own certificate, which no store vouches for.
  EXPECT_EQ(Verdict(certs.SelfSigned().Digits(), certs.SelfSigned()), "");
  // Once a certificate is pinned, its dates do not matter to the rule.
  EXPECT_EQ(Verdict(certs.Expired().Digits(), certs.Expired()), "");
  // What the pin-only store reports: never trusted, dates and name still checked.
  GTlsDatabase* database = CreateTrustDatabase(certs.Leaf().Digits());
  ASSERT_NE(database, nullptr);
  Loaded other(certs.OtherHost());
  GSocketConnectable* identity = g_network_address_new("127.0.0.1", 443);
  const GTlsCertificateFlags errors =
      g_tls_database_verify_chain(database, other.get(), G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  // OtherHost is signed by the CA the variable names, yet it is of unknown CA: a pinned store
  // ignores the CA file.
  EXPECT_TRUE(errors & G_TLS_CERTIFICATE_UNKNOWN_CA);
  // Name checks still run, so the flags keep their meaning.
  EXPECT_TRUE(errors & G_TLS_CERTIFICATE_BAD_IDENTITY);
  g_object_unref(identity);
  g_object_unref(database);
}

}  // namespace
