// The ONVIF lookup against the ONVIF test device, a real process answering
// as cameras do: every profile form, Media2-only cameras, a camera clock
// hours off, HTTP Digest on top of WS-Security, refused logins, a camera
// with ONVIF switched off, one that cannot be reached, and a cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http/onvif_client.h"
#include "onvif_test_device.h"
#include "platform/tls/trust_database.h"
#include "test_certificates.h"
#include "tests/control/loopback_listener.h"

namespace {
using namespace std::chrono_literals;
using onviftest::COnvifTestDevice;

// The stream addresses the test device is started with through DeviceArgs. Successful lookups must
// return one of them.
constexpr const char* kMain = "rtsp://127.0.0.1:8554/main";
constexpr const char* kSub = "rtsp://127.0.0.1:8554/sub";
// The percent escapes stand for ':', '@' and '/', so the password reaches the device as
// "s3cret:@/x" only if the URL is decoded correctly.
constexpr const char* kCredentials = "viewer:s3cret%3A%40%2Fx@";

// Both outputs of COnvifClient::LookUp, along with its result.
struct CLookup {
  bool ok = false;
  COnvifStream stream;
  COnvifFailure failure;
};

// A URL that ReadOnvifUrl rejects fails the test, but the lookup still runs with the target as it
// was left.
CLookup LookUp(const std::string& url) {
  COnvifTarget target;
  EXPECT_TRUE(ReadOnvifUrl(url, target)) << url;
  COnvifClient client(target);
  CLookup result;
  result.ok = client.LookUp(result.stream, result.failure);
  return result;
}

// The main and sub addresses come first, followed by a test's own device flags.
std::vector<std::string> DeviceArgs(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--main", kMain, "--sub", kSub};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}
}  // namespace

TEST(OnvifClient, FindsTheStreamOfEveryProfileForm) {
  COnvifTestDevice device;
  ASSERT_TRUE(device.Start(DeviceArgs()));
  struct Case {
    const char* profile;
    const char* uri;
    const char* token;
  };
  // A profile may be named by its token, by its number or by a name, and no profile at all selects
  // Profile_1.
  for (const Case c : {Case{"", kMain, "Profile_1"}, Case{"/Profile_2", kSub, "Profile_2"}, Case{"/2", kSub, "Profile_2"},
                       Case{"/SubStream", kSub, "Profile_2"}, Case{"/1", kMain, "Profile_1"}}) {
    SCOPED_TRACE(c.profile);
    const CLookup r = LookUp(device.Url(kCredentials, c.profile));
    ASSERT_TRUE(r.ok) << r.failure.reason;
    EXPECT_EQ(r.stream.uri, c.uri);
    EXPECT_EQ(r.stream.profileToken, c.token);
    EXPECT_FALSE(r.stream.media2);
    // The device's clock is not shifted here, so the measured offset may differ from zero only by
    // the 2 s the test allows.
    EXPECT_LE(std::abs(r.stream.clockOffsetSeconds), 2);
  }
  // Every media call passed the device's token check.
  EXPECT_EQ(device.WaitForCount("CALL GetStreamUri ok", 5, 2s), 5);
  EXPECT_EQ(device.Count("CALL GetProfiles unauthorized"), 0);

  const CLookup missing = LookUp(device.Url(kCredentials, "/7"));
  ASSERT_FALSE(missing.ok);
  // An unknown profile is a refusal, not a fault.
  EXPECT_EQ(missing.failure.reason, "ONVIF: no media profile \"7\"");
  EXPECT_EQ(missing.failure.kind, EConnectFailure::Refusal);
}

TEST(OnvifClient, Media2OnlyCameraAndCameraClocksHoursOff) {
  COnvifTestDevice media2;
  ASSERT_TRUE(media2.Start(DeviceArgs({"--media2-only"})));
  CLookup r = LookUp(media2.Url(kCredentials, "/2"));
  ASSERT_TRUE(r.ok) << r.failure.reason;
  EXPECT_TRUE(r.stream.media2);
  EXPECT_EQ(r.stream.uri, kSub);

  // Tokens written on our clock would be 3 h outside the device's window.
  for (const int offset : {3 * 3600, -3 * 3600}) {
    SCOPED_TRACE(offset);
    COnvifTestDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs({"--clock-offset", std::to_string(offset)})));
    r = LookUp(device.Url(kCredentials));
    ASSERT_TRUE(r.ok) << r.failure.reason;
    EXPECT_EQ(r.stream.uri, kMain);
    // The measured offset must match the device's shift to within 2 s in both directions.
    EXPECT_LE(std::abs(r.stream.clockOffsetSeconds - offset), 2);
    EXPECT_EQ(device.Count("CALL GetProfiles unauthorized"), 0);
  }
}

TEST(OnvifClient, RefusedLoginsAndHttpDigest) {
  COnvifTestDevice device;
  ASSERT_TRUE(device.Start(DeviceArgs()));
  // A wrong password, a wrong user and no credentials at all each give the same refusal.
  for (const char* credentials : {"viewer:wrong%40pw@", "other:s3cret%3A%40%2Fx@", ""}) {
    SCOPED_TRACE(credentials);
    const CLookup r = LookUp(device.Url(credentials));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.failure.reason, "ONVIF: not authorized");
    EXPECT_EQ(r.failure.kind, EConnectFailure::Refusal);
  }

  COnvifTestDevice digest;
  ASSERT_TRUE(digest.Start(DeviceArgs({"--http-digest"})));
  CLookup r = LookUp(digest.Url(kCredentials, "/2"));
  ASSERT_TRUE(r.ok) << r.failure.reason;
  EXPECT_EQ(r.stream.uri, kSub);
  // The challenge is answered once; later calls answer it straight away.
  EXPECT_EQ(digest.WaitForCount("CALL GetStreamUri ok", 1, 2s), 1);
  EXPECT_EQ(digest.Count("CALL GetServices challenged"), 1);
  EXPECT_EQ(digest.Count("CALL GetProfiles challenged"), 0);

  // With HTTP Digest on, wrong credentials are still refused with the same reason.
  r = LookUp(digest.Url("viewer:wrong@"));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.failure.reason, "ONVIF: not authorized");
}

TEST(OnvifClient, CamerasWithoutOnvifOrOutOfReach) {
  COnvifTestDevice off;
  ASSERT_TRUE(off.Start(DeviceArgs({"--soap-off"})));
  CLookup r = LookUp(off.Url(kCredentials));
  ASSERT_FALSE(r.ok);
  // With SOAP switched off the device's HTTP status is passed on, and this counts as a refusal.
  EXPECT_EQ(r.failure.reason, "ONVIF: 404 Not Found");
  EXPECT_EQ(r.failure.kind, EConnectFailure::Refusal);

  int port = 0;
  {
    // Once the listener is destroyed the port is closed, so the connect that follows is refused.
    CLoopbackListener gone;  // a free port, closed again
    port = gone.Port();
  }
  r = LookUp("onvif://viewer:pw@127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.failure.reason, "ONVIF: connection refused");
  // An unreachable camera is a Fault, unlike the refusals above.
  EXPECT_EQ(r.failure.kind, EConnectFailure::Fault);
}

TEST(OnvifClient, HttpsServicesAreJudgedByTheReceiversTrustRule) {
  const test_certificates::CTestCertificates& certs = test_certificates::SharedCertificates();
  ASSERT_TRUE(certs.Ok()) << certs.Error();
  std::string wrongPin = certs.SelfSigned().Digits();
  // Changing the first digit gives a pin that differs from the self-signed certificate's.
  wrongPin[0] = wrongPin[0] == '0' ? '1' : '0';
  struct {
    const char* what;
    const test_certificates::CCertificate* served;
    std::string pin;
    bool trustTestCa;
    const test_certificates::CCertificate* refused;  // null: the whole lookup passes
  } cases[] = {
      // A camera's own certificate, as cameras have: no CA vouches for it.
      {"self-signed, not pinned", &certs.SelfSigned(), "", false, &certs.SelfSigned()},
      {"self-signed, another pinned", &certs.SelfSigned(), wrongPin, false, &certs.SelfSigned()},
      {"self-signed, pinned", &certs.SelfSigned(), certs.SelfSigned().Digits(), false, nullptr},
      {"from a trusted CA", &certs.Leaf(), "", true, nullptr},
      {"from a trusted CA, another pinned", &certs.Leaf(), certs.SelfSigned().Digits(), true, &certs.Leaf()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The CA file variable is set or removed for each case, so only the cases marked trustTestCa
    // see the test CA. It is removed again after the loop.
    if (c.trustTestCa) setenv(kCaFileVariable, certs.Ca().certFile.c_str(), 1);
    else unsetenv(kCaFileVariable);
    COnvifTestDevice device;
    ASSERT_TRUE(device.Start(DeviceArgs({"--tls-cert", c.served->certFile, "--tls-key", c.served->keyFile})));
    COnvifTarget target;
    ASSERT_TRUE(ReadOnvifUrl(device.Url(kCredentials, "/2"), target));
    // The device URL is replaced with an https URL on the device's HttpPort, so the first call
    // already goes over TLS.
    target.deviceUrl = "https://127.0.0.1:" + std::to_string(device.HttpPort()) + "/onvif/device_service";
    // A pin that does not match refuses even a certificate the trusted CA would accept, as the
    // last case shows.
    target.certificatePin = c.pin;
    COnvifClient client(target);
    COnvifStream stream;
    COnvifFailure failure;
    if (c.refused != nullptr) {
      // Refused before a byte of SOAP left, the fingerprint named for pinning.
      EXPECT_FALSE(client.LookUp(stream, failure));
      EXPECT_EQ(failure.reason, "ONVIF: certificate not trusted (SHA-256 " + c.refused->fingerprint + ")");
      EXPECT_EQ(failure.kind, EConnectFailure::Refusal);
      // The device logged no CALL, so no request reached it.
      EXPECT_EQ(device.Count("CALL"), 0);
    } else {
      // The device's service addresses are https too: every call over TLS.
      ASSERT_TRUE(client.LookUp(stream, failure)) << failure.reason;
      EXPECT_EQ(stream.uri, kSub);
      EXPECT_EQ(device.WaitForCount("CALL GetStreamUri ok", 1, 2s), 1);
    }
  }
  unsetenv(kCaFileVariable);
}

TEST(OnvifClient, CancelEndsALookupThatWaitsForAnAnswer) {
  CLoopbackListener silent;  // takes the request and never answers
  COnvifTarget target;
  ASSERT_TRUE(ReadOnvifUrl("onvif://viewer:pw@127.0.0.1:" + std::to_string(silent.Port()), target));
  COnvifClient client(target);
  auto lookup = std::async(std::launch::async, [&] {
    COnvifStream stream;
    COnvifFailure failure;
    return client.LookUp(stream, failure);
  });
  // Waiting for the request makes sure Cancel comes while the lookup is waiting for an answer.
  EXPECT_FALSE(silent.NextRequest(2000).empty());
  const auto begin = std::chrono::steady_clock::now();
  client.Cancel();
  ASSERT_EQ(lookup.wait_for(2s), std::future_status::ready);
  // The lookup must end within 500 ms of Cancel and report failure.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
  EXPECT_FALSE(lookup.get());
}
