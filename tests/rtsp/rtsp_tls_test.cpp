// rtsps:// cameras: the RTSP test server serving RTSP over TLS with
// certificates made at test time, through the control's session parts.
// A certificate is accepted when the CA store vouches for it for the
// camera's host name, or when it is exactly the pinned one; never silently
// otherwise, and the status names it so that it can be compared and pinned.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tls/trust_database.h"
#include "platform/tls_fingerprint.h"
#include "rtsp_session_fixture.h"
#include "rtsp_test_server.h"
#include "session/reconnect_policy.h"
#include "test_certificates.h"

namespace {
using namespace std::chrono_literals;
using namespace rtsptest;
using test_certificates::CCertificate;
using test_certificates::SharedCertificates;

class RtspTls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SharedCertificates().Ok()) << SharedCertificates().Error(); }
  void TearDown() override { unsetenv(kCaFileVariable); }

  // A server with this certificate; its rtsps:// URL of the H.264 mount.
  std::string Serve(CRtspTestServer& server, const CCertificate& certificate) {
    EXPECT_TRUE(server.Start({"--tls-cert", certificate.certFile, "--tls-key", certificate.keyFile}));
    return "rtsps://127.0.0.1:" + std::to_string(server.Port()) + "/h264";
  }

  // The session's status once it is settled: "playing" with whole pictures,
  // or the reason it gives while it retries.
  static std::string Outcome(const std::string& url, const std::string& fingerprint = "") {
    SessionFixture s;
    // A TLS handshake on a loaded machine under a sanitizer may outlast the
    // fixture's short silence limit, which would hide the handshake's verdict.
    s.factory.silenceLimitMs = CReconnectPolicy::kStallTimeoutMs;
    {
      std::lock_guard lk(s.controller.SessionLock());
      std::string pin;
      EXPECT_TRUE(NormalizeFingerprint(fingerprint, pin));
      s.controller.SetCertificatePin(pin);
    }
    EXPECT_TRUE(s.Start(url, "auto"));
    std::string status;
    Eventually(
        [&] {
          status = s.controller.Status().Text();
          // "cannot connect" until the receiver has found out why.
          return status == "playing" ||
                 (status.find(", retrying in") != std::string::npos && status.rfind("cannot connect", 0) != 0);
        },
        20s);
    if (status == "playing") {
      EXPECT_TRUE(s.pictures.WaitFor(3, 5s));
      for (const CPictureFacts& p : s.pictures.Pictures()) EXPECT_TRUE(p.whole);
      EXPECT_EQ(s.controller.ProtocolLabel(), "TCP") << "RTP inside the TLS connection";
    } else {
      EXPECT_EQ(s.pictures.Count(), 0u);
    }
    return status.substr(0, status.find(", retrying in"));
  }
};

TEST_F(RtspTls, ASelfSignedCertificatePlaysOnlyWhenPinned) {
  const CCertificate& own = SharedCertificates().SelfSigned();
  CRtspTestServer server;
  const std::string url = Serve(server, own);
  EXPECT_EQ(Outcome(url), "certificate not trusted (SHA-256 " + own.fingerprint + ")");
  EXPECT_EQ(Outcome(url, own.fingerprint), "playing");
  std::string lowerCaseDigits = own.Digits();
  EXPECT_EQ(Outcome(url, lowerCaseDigits), "playing");
  // Another certificate's pin refuses this one, and names what was shown.
  EXPECT_EQ(Outcome(url, SharedCertificates().Leaf().fingerprint),
            "certificate not trusted (SHA-256 " + own.fingerprint + ")");
}

TEST_F(RtspTls, ACaTheStoreTrustsVouchesOnlyForItsHostName) {
  const auto& certs = SharedCertificates();
  CRtspTestServer leafServer;
  const std::string leafUrl = Serve(leafServer, certs.Leaf());
  CRtspTestServer otherServer;
  const std::string otherUrl = Serve(otherServer, certs.OtherHost());
  CRtspTestServer expiredServer;
  const std::string expiredUrl = Serve(expiredServer, certs.Expired());

  EXPECT_EQ(Outcome(leafUrl), "certificate not trusted (SHA-256 " + certs.Leaf().fingerprint + ")");
  setenv(kCaFileVariable, certs.Ca().certFile.c_str(), 1);
  EXPECT_EQ(Outcome(leafUrl), "playing");
  EXPECT_EQ(Outcome(otherUrl), "certificate host name mismatch (SHA-256 " + certs.OtherHost().fingerprint + ")");
  EXPECT_EQ(Outcome(expiredUrl), "certificate expired (SHA-256 " + certs.Expired().fingerprint + ")");
  // With a pin the CA vouches for nothing: only the pinned certificate.
  EXPECT_EQ(Outcome(leafUrl, certs.SelfSigned().fingerprint),
            "certificate not trusted (SHA-256 " + certs.Leaf().fingerprint + ")");
  EXPECT_EQ(Outcome(leafUrl, certs.Leaf().fingerprint), "playing");
}

TEST_F(RtspTls, ACameraThatDoesNotSpeakTlsSaysSo) {
  CRtspTestServer plain;
  ASSERT_TRUE(plain.Start());
  const std::string url = "rtsps://127.0.0.1:" + std::to_string(plain.Port()) + "/h264";
  EXPECT_EQ(Outcome(url), "TLS handshake failed");
  EXPECT_EQ(Outcome(url, SharedCertificates().SelfSigned().fingerprint), "TLS handshake failed");
}

}  // namespace
