// https:// cameras through the real receiver and the real test camera
// program, with certificates made at test time.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/camera/camera_part_source.h"
#include "camera_process.h"
#include "http/http_client_connection.h"
#include "http_test_util.h"
#include "platform/tls/trust_database.h"
#include "test_certificates.h"

namespace {
using namespace http_test;
using namespace std::chrono_literals;
using test_certificates::CCertificate;
using test_certificates::SharedCertificates;

constexpr int kWidth = 64, kHeight = 48, kFps = 100;

// The test camera program serving https with one certificate, or plain http.
class TlsCamera {
 public:
  explicit TlsCamera(const CCertificate* certificate, std::vector<std::string> extra = {})
      : process_(Args(certificate, std::move(extra))), port_(process_.Port()) {}
  bool Ok() const { return port_ != 0; }
  std::string Url(const std::string& userinfo = "") const {
    return "https://" + userinfo + "127.0.0.1:" + std::to_string(port_) + "/video";
  }

 private:
  static std::vector<std::string> Args(const CCertificate* certificate, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--port", "0", "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                     "--fps", std::to_string(kFps), "--mix", "jpeg"};
    if (certificate != nullptr)
      args.insert(args.end(), {"--tls-cert", certificate->certFile, "--tls-key", certificate->keyFile});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  CameraProcess process_;
  uint16_t port_;
};

struct Session {
  Session(const std::string& url, const std::string& pin, CTransportSettings settings = {})
      : receiver(std::move(settings)) {
    CReceiverParams params = queues.Params(url, 5000000, &log.status);
    params.certificatePin = pin;
    receiver.Initialize(params);
  }
  ~Session() { receiver.Stop(); }
  StatusLog log;
  SessionQueues queues;
  CHTTPClientConnection receiver;
};

class HttpsReceiver : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(certs.Ok()) << certs.Error(); }
  void TearDown() override { unsetenv(kCaFileVariable); }
  void TrustTestCa() { setenv(kCaFileVariable, certs.Ca().certFile.c_str(), 1); }

  // Plays: the first pictures of each connection are, byte for byte, the
  // camera's pictures from its first tick on.
  static void ExpectCameraPictures(Session& s, size_t count) {
    ASSERT_TRUE(s.queues.WaitForFrames(count, 0, 30000ms)) << s.log.All();
    EXPECT_TRUE(WaitUntil([&] { return s.log.Texts().back() == "playing"; }, 2000ms)) << s.log.All();
    CCameraPartSource expected(kWidth, kHeight, kFps);
    uint32_t tick = 0;
    for (const ReceivedFrame& frame : s.queues.Video()) {
      if (frame.discontinuity) tick = 0;
      ASSERT_EQ(frame.mediaType, "image/jpeg");
      ASSERT_EQ(frame.data, expected.Body(EPartKind::Jpeg, tick)) << "tick " << tick;
      ++tick;
    }
  }

  // Refused: the status names the reason and the camera's fingerprint, the
  // pause is a refusal's (1 s, then 2 s when twice), and nothing is delivered.
  // Every connection that uses the system's CA store parses it anew, which
  // takes seconds under the sanitizers: hence the long limit.
  static void ExpectRefusal(Session& s, const std::string& why, const CCertificate& shown, bool twice = true) {
    const std::string text = why + " (SHA-256 " + shown.fingerprint + ")";
    const std::string last = text + (twice ? ", retrying in 2 s" : ", retrying in 1 s");
    ASSERT_TRUE(WaitUntil([&] { return s.log.Count(last) == 1; }, 30000ms)) << s.log.All();
    EXPECT_EQ(s.log.Count(text + ", retrying in 1 s"), 1u) << s.log.All();
    EXPECT_TRUE(s.queues.Video().empty());
  }

  const test_certificates::CTestCertificates& certs = SharedCertificates();
};

TEST_F(HttpsReceiver, ASelfSignedCertificateIsRefusedWithoutAPinAndTheStatusNamesIt) {
  TlsCamera camera(&certs.SelfSigned());
  ASSERT_TRUE(camera.Ok());
  Session s(camera.Url("admin:s3cret@"), "");
  ASSERT_TRUE(s.receiver.Start());
  ExpectRefusal(s, "certificate not trusted", certs.SelfSigned());
  for (const auto& text : s.log.Texts()) {
    EXPECT_EQ(text.find("admin"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
}

TEST_F(HttpsReceiver, ThePinnedCertificatePlaysAcrossReconnects) {
  TlsCamera camera(&certs.SelfSigned(), {"--close-after", "8"});
  ASSERT_TRUE(camera.Ok());
  Session s(camera.Url(), certs.SelfSigned().Digits());
  ASSERT_TRUE(s.receiver.Start());
  ExpectCameraPictures(s, 20);  // three connections, each a new handshake
}

TEST_F(HttpsReceiver, AnyOtherCertificateThanThePinnedOneIsRefused) {
  TrustTestCa();
  TlsCamera camera(&certs.Leaf());  // one the CA store alone would accept
  ASSERT_TRUE(camera.Ok());
  Session s(camera.Url(), certs.SelfSigned().Digits());
  ASSERT_TRUE(s.receiver.Start());
  ExpectRefusal(s, "certificate not trusted", certs.Leaf());
}

TEST_F(HttpsReceiver, ACertificateFromATrustedCaPlaysAndOnlyThen) {
  TlsCamera camera(&certs.Leaf());
  ASSERT_TRUE(camera.Ok());
  {
    TrustTestCa();
    Session s(camera.Url(), "");
    ASSERT_TRUE(s.receiver.Start());
    ExpectCameraPictures(s, 5);
  }
  unsetenv(kCaFileVariable);
  Session s(camera.Url(), "");
  ASSERT_TRUE(s.receiver.Start());
  ExpectRefusal(s, "certificate not trusted", certs.Leaf(), false);
}

TEST_F(HttpsReceiver, ATrustedCaDoesNotCoverAnotherHostOrAnExpiredCertificate) {
  TrustTestCa();
  struct Case {
    const CCertificate* served;
    const char* why;
  };
  for (const Case& c : {Case{&certs.OtherHost(), "certificate host name mismatch"},
                        Case{&certs.Expired(), "certificate expired"}}) {
    SCOPED_TRACE(c.why);
    TlsCamera camera(c.served);
    ASSERT_TRUE(camera.Ok());
    Session s(camera.Url(), "");
    ASSERT_TRUE(s.receiver.Start());
    ExpectRefusal(s, c.why, *c.served);
  }
}

TEST_F(HttpsReceiver, APeerThatSpeaksNoTlsIsAHandshakeFaultTriedAgain) {
  TlsCamera plain(nullptr);  // an http camera behind an https URL
  ASSERT_TRUE(plain.Ok());
  CTransportSettings settings;
  settings.connectTimeoutMs = 300;  // the plain camera waits for a request that never comes
  // A pin: no CA store to parse before each handshake.
  Session s(plain.Url(), certs.SelfSigned().Digits(), settings);
  ASSERT_TRUE(s.receiver.Start());
  // A fault's short pauses, growing: each retry is a new handshake.
  ASSERT_TRUE(WaitUntil([&] { return s.log.Count("TLS handshake failed, retrying in 0.2 s") == 1; }, 10000ms))
      << s.log.All();
  EXPECT_EQ(s.log.Count("TLS handshake failed, retrying in 0.1 s"), 1u) << s.log.All();
  EXPECT_TRUE(s.queues.Video().empty());
}

TEST_F(HttpsReceiver, StopDuringTheHandshakeIsPrompt) {
  Listener silent;  // accepts, reads the client's hello and never answers
  ASSERT_TRUE(silent.Ok());
  // A pin: the handshake begins at once, with no CA store to parse first.
  Session s("https://127.0.0.1:" + std::to_string(silent.Port()) + "/video", certs.SelfSigned().Digits());
  ASSERT_TRUE(s.receiver.Start());
  const int fd = silent.Accept();
  ASSERT_GE(fd, 0);
  char hello[16];
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_GT(recv(fd, hello, sizeof hello, 0), 0) << "no handshake began";
  EXPECT_EQ(hello[0], 0x16) << "not a TLS handshake record";
  const auto stop = std::chrono::steady_clock::now();
  s.receiver.Stop();
  EXPECT_LT(MsSince(stop), 500);
  ::close(fd);
}

}  // namespace
