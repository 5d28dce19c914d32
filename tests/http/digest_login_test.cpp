#include <gtest/gtest.h>

#include "app/camera/test_camera.h"
#include "camera_process.h"
#include "http/http_client_connection.h"
#include "http_test_util.h"

namespace {
using namespace http_test;
using namespace std::chrono_literals;

constexpr char kPassword[] = "p@ss w:rd";  // percent-encoded in the URL

CTestCameraOptions DigestCamera(std::vector<std::string> algorithms = {"SHA-256", "MD5"}) {
  CTestCameraOptions o;
  o.width = 64;
  o.height = 48;
  o.fps = 200;
  o.digestUser = "admin";
  o.digestPassword = kPassword;
  o.digestAlgorithms = std::move(algorithms);
  return o;
}

struct Session {
  Session(uint16_t port, const std::string& password) {
    receiver.Initialize(queues.Params("http://admin:" + password + "@127.0.0.1:" + std::to_string(port) + "/video",
                                      5000000, &log.status));
  }
  Session(const CTestCamera& camera, const std::string& password) : Session(camera.Port(), password) {}
  ~Session() { receiver.Stop(); }
  // Status texts never show the credentials, and no refusal was waited out.
  void ExpectNoCredentials() {
    for (const auto& text : log.Texts()) {
      EXPECT_EQ(text.find("admin"), std::string::npos) << text;
      EXPECT_EQ(text.find("p@ss"), std::string::npos) << text;
      EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    }
  }
  StatusLog log;
  SessionQueues queues;
  CHTTPClientConnection receiver;
};

// One field of a request's Digest answer, without quotes.
std::string Field(const std::string& request, const std::string& name) {
  const size_t line = request.find("\r\nAuthorization: Digest ");
  if (line == std::string::npos) return "<no Digest answer>";
  const size_t end = request.find("\r\n", line + 2);
  size_t at = request.find(" " + name + "=", line);
  if (at == std::string::npos || at > end) return "<no " + name + ">";
  at += name.size() + 2;
  if (request[at] == '"') return request.substr(at + 1, request.find('"', at + 1) - at - 1);
  return request.substr(at, request.find_first_of(",\r", at) - at);
}

TEST(DigestLogin, PicturesArriveAfterOneAnswerWhicheverAlgorithmsTheCameraOffers) {
  struct Case {
    std::vector<std::string> offered;
    std::string used;
  };
  const Case cases[] = {
      {{"MD5"}, "MD5"}, {{"SHA-256"}, "SHA-256"}, {{"SHA-256", "MD5"}, "SHA-256"}, {{"MD5", "SHA-256"}, "SHA-256"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered.front() + " first of " + std::to_string(c.offered.size()));
    CTestCamera camera(DigestCamera(c.offered));
    ASSERT_TRUE(camera.Start());
    Session s(camera, "p%40ss w%3Ard");
    ASSERT_TRUE(s.receiver.Start());
    ASSERT_TRUE(s.queues.WaitForFrames(5, 0, 5000ms)) << s.log.All();
    s.receiver.Stop();
    const auto requests = camera.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(camera.Connections(), 2);
    // The URL's credentials go first in Basic form, as to every camera.
    EXPECT_NE(requests[0].find("\r\nAuthorization: Basic "), std::string::npos) << requests[0];
    EXPECT_EQ(Field(requests[1], "algorithm"), c.used) << requests[1];
    EXPECT_EQ(Field(requests[1], "uri"), "/video?audio");
    EXPECT_EQ(Field(requests[1], "username"), "admin");
    EXPECT_EQ(requests[1].find("Basic"), std::string::npos) << "no Basic to a camera that asked for Digest";
    EXPECT_EQ(s.log.Count("401"), 0u) << s.log.All();
    EXPECT_EQ(s.log.Texts().back(), "playing");
    s.ExpectNoCredentials();
  }
}

TEST(DigestLogin, AWrongPasswordIsAnsweredOnceThenWaitsTheRefusalPause) {
  CTestCamera camera(DigestCamera());
  ASSERT_TRUE(camera.Start());
  Session s(camera, "wrong");
  ASSERT_TRUE(s.receiver.Start());
  // The Basic request, then one Digest answer, then the pause.
  ASSERT_TRUE(WaitUntil([&] { return s.log.Count("401 Unauthorized, retrying in 1 s") == 1; }, 3000ms))
      << s.log.All();
  EXPECT_EQ(camera.Connections(), 2);
  // After the pause one answer to the camera's latest challenge, refused again.
  ASSERT_TRUE(WaitUntil([&] { return s.log.Count("401 Unauthorized, retrying in 2 s") == 1; }, 3000ms))
      << s.log.All();
  EXPECT_EQ(camera.Connections(), 3);
  s.receiver.Stop();
  const auto requests = camera.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(Field(requests[1], "nonce"), Field(requests[2], "nonce"));
  EXPECT_EQ(Field(requests[2], "nc"), "00000001");
  EXPECT_TRUE(s.queues.Video().empty());
  EXPECT_EQ(camera.StaleChallenges(), 0);
  s.ExpectNoCredentials();
}

TEST(DigestLogin, AStaleNonceIsAnsweredAgainAtOnceAndPicturesGoOn) {
  CTestCameraOptions o = DigestCamera();
  o.digestNonceUses = 1;  // the answer after a reconnect comes with a used nonce
  o.closeAfterParts = 4;
  CTestCamera camera(o);
  ASSERT_TRUE(camera.Start());
  Session s(camera, "p%40ss%20w%3Ard");
  ASSERT_TRUE(s.receiver.Start());
  ASSERT_TRUE(s.queues.WaitForFrames(12, 0, 8000ms)) << s.log.All();
  s.receiver.Stop();
  EXPECT_GE(camera.StaleChallenges(), 2);
  // Never a refusal pause: each stale nonce is replaced on the next connection.
  EXPECT_EQ(s.log.Count("401"), 0u) << s.log.All();
  const auto requests = camera.Requests();
  ASSERT_GE(requests.size(), 6u);
  // Basic; nonce A; A again after the drop (stale); B; B again (stale); C ...
  const std::string a = Field(requests[1], "nonce");
  EXPECT_EQ(Field(requests[1], "nc"), "00000001");
  EXPECT_EQ(Field(requests[2], "nonce"), a);
  EXPECT_EQ(Field(requests[2], "nc"), "00000002");
  EXPECT_NE(Field(requests[3], "nonce"), a);
  EXPECT_EQ(Field(requests[3], "nc"), "00000001");
  EXPECT_NE(Field(requests[3], "cnonce"), Field(requests[2], "cnonce"));
  s.ExpectNoCredentials();
}

// The program as a user runs it: its options reach the login.
TEST(DigestLogin, TheCameraProgramAsksForDigestWhenTold) {
  CameraProcess camera({"--port", "0", "--size", "64x48", "--auth-digest", "admin:p@ss w:rd", "--digest-algorithm",
                        "md5", "--digest-nonce-uses", "1", "--close-after", "3"});
  const uint16_t port = camera.Port();
  ASSERT_NE(port, 0);
  Session s(port, "p%40ss w%3Ard");
  ASSERT_TRUE(s.receiver.Start());
  EXPECT_TRUE(s.queues.WaitForFrames(8, 0, 8000ms)) << s.log.All();
  s.receiver.Stop();
  EXPECT_EQ(s.log.Count("401"), 0u) << s.log.All();
  Session wrong(port, "wrong");
  ASSERT_TRUE(wrong.receiver.Start());
  EXPECT_TRUE(WaitUntil([&] { return wrong.log.Count("401 Unauthorized, retrying in 1 s") == 1; }, 3000ms))
      << wrong.log.All();
}

}  // namespace
