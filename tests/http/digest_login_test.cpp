#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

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
    // Nothing before the camera asks.
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << requests[0];
    EXPECT_EQ(Field(requests[1], "algorithm"), c.used) << requests[1];
    EXPECT_EQ(Field(requests[1], "uri"), "/video?audio");
    EXPECT_EQ(Field(requests[1], "username"), "admin");
    EXPECT_EQ(requests[1].find("Basic"), std::string::npos) << "no Basic to a camera that asked for Digest";
    EXPECT_EQ(s.log.Count("401"), 0u) << s.log.All();
    EXPECT_TRUE(WaitUntil([&] { return s.log.Texts().back() == "playing"; }, 2000ms)) << s.log.All();
    s.ExpectNoCredentials();
  }
}

TEST(DigestLogin, AWrongPasswordIsAnsweredOnceThenWaitsTheRefusalPause) {
  CTestCamera camera(DigestCamera());
  ASSERT_TRUE(camera.Start());
  Session s(camera, "wrong");
  ASSERT_TRUE(s.receiver.Start());
  // The request without credentials, then one Digest answer, then the pause.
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
  // No credentials; nonce A; A again after the drop (stale); B; B again (stale); C ...
  const std::string a = Field(requests[1], "nonce");
  EXPECT_EQ(Field(requests[1], "nc"), "00000001");
  EXPECT_EQ(Field(requests[2], "nonce"), a);
  EXPECT_EQ(Field(requests[2], "nc"), "00000002");
  EXPECT_NE(Field(requests[3], "nonce"), a);
  EXPECT_EQ(Field(requests[3], "nc"), "00000001");
  EXPECT_NE(Field(requests[3], "cnonce"), Field(requests[2], "cnonce"));
  s.ExpectNoCredentials();
}

// "-sess": the session key is made once per nonce, from the first answer's
// cnonce (RFC 7616 3.4.2). The test camera keeps it, as such a server does,
// and refuses a later answer whose key covers that answer's own cnonce.
TEST(DigestLogin, SessAnswersOnOneNonceKeepTheFirstAnswersSessionKey) {
  for (const char* algorithm : {"MD5-sess", "SHA-256-sess"}) {
    SCOPED_TRACE(algorithm);
    CTestCameraOptions o = DigestCamera({algorithm});
    o.closeAfterParts = 3;  // every later connection answers the same nonce again
    CTestCamera camera(o);
    ASSERT_TRUE(camera.Start());
    Session s(camera, "p%40ss w%3Ard");
    ASSERT_TRUE(s.receiver.Start());
    ASSERT_TRUE(s.queues.WaitForFrames(12, 0, 8000ms)) << s.log.All();
    s.receiver.Stop();
    const auto requests = camera.Requests();
    ASSERT_GE(requests.size(), 5u);
    const std::string nonce = Field(requests[1], "nonce");
    for (size_t i = 1; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Field(requests[i], "algorithm"), algorithm);
      EXPECT_EQ(Field(requests[i], "nonce"), nonce) << "an answer was refused and a new nonce issued";
      char nc[9];
      std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(i));
      EXPECT_EQ(Field(requests[i], "nc"), nc);
    }
    EXPECT_NE(Field(requests[2], "cnonce"), Field(requests[1], "cnonce"));
    s.ExpectNoCredentials();
  }
}

// A server of the test's own that asks for Digest and offers Basic as well,
// Basic first: it must never see a Basic line, nor any credentials before its
// challenge, in any connection of two sessions of one control.
TEST(DigestLogin, AServerThatAsksForDigestNeverSeesBasic) {
  Listener server;
  ASSERT_TRUE(server.Ok());
  std::mutex lock;
  std::vector<std::string> requests;
  std::atomic<bool> done{false};
  std::thread serve([&] {
    int nonce = 0;
    while (!done) {
      const int fd = server.Accept(50);
      if (fd < 0) continue;
      const std::string request = ReadRequest(fd);
      {
        std::lock_guard lk(lock);
        requests.push_back(request);
      }
      std::string answer;
      if (request.find("\r\nAuthorization: Digest ") != std::string::npos) {
        // Any answer will do here: one part, then the connection ends.
        answer =
            "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n"
            "--b\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nJPEG\r\n--b\r\n";
      } else {
        answer = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                 "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", nonce=\"n" +
                 std::to_string(++nonce) + "\"\r\n\r\n";
      }
      send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  });
  CLoginMemory logins;  // the control's, across its sessions
  // The sessions ask for different paths, so that their requests can be told apart.
  for (const char* path : {"first", "second"}) {
    StatusLog log;
    SessionQueues queues;
    CHTTPClientConnection receiver;
    CReceiverParams params = queues.Params(
        "http://admin:p%40ss@127.0.0.1:" + std::to_string(server.Port()) + "/" + path, 5000000, &log.status);
    params.logins = &logins;
    receiver.Initialize(params);
    ASSERT_TRUE(receiver.Start());
    EXPECT_TRUE(queues.WaitForFrames(3, 0, 5000ms)) << log.All();
    receiver.Stop();
  }
  done = true;
  serve.join();
  for (const char* path : {"first", "second"}) {
    std::vector<std::string> session;
    for (const auto& r : requests)
      if (r.starts_with("GET /" + std::string(path) + "?audio ")) session.push_back(r);
    ASSERT_GE(session.size(), 4u) << path;
    for (size_t i = 0; i < session.size(); ++i) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(i));
      EXPECT_EQ(session[i].find("Basic"), std::string::npos) << session[i];
      // Each session starts without credentials: a Digest answer needs the camera's nonce.
      EXPECT_EQ(session[i].find("\r\nAuthorization: Digest ") != std::string::npos, i != 0) << session[i];
    }
  }
}

// The program as a user runs it: its options reach the login.
TEST(DigestLogin, TheCameraProgramAsksForDigestWhenTold) {
  CameraProcess camera({"--port", "0", "--size", "64x48", "--auth-digest", "admin:p@ss w:rd", "--digest-algorithm",
                        "md5-sess", "--digest-nonce-uses", "2", "--close-after", "3"});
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
