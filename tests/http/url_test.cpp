#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/base64.h>
}

#include "http/http_authenticator.h"
#include "http/network_connection.h"

namespace {

// An independent encoder as the reference.
std::string ReferenceBase64(const std::string& text) {
  std::string out(AV_BASE64_SIZE(text.size()), '\0');
  av_base64_encode(out.data(), static_cast<int>(out.size()), reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<int>(text.size()));
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// The request and the credentials it would give a camera that asks.
struct Request {
  Request() = default;
  explicit Request(const std::string& path, std::string userColonPassword = "")
      : bytes("GET /" + path + " HTTP/1.0\r\n\r\n"), credentials(std::move(userColonPassword)) {}
  std::string bytes;
  std::string credentials;
};

struct UrlCase {
  const char* what;
  std::string url;
  bool ok;
  std::string host;
  uint16_t port;
  Request request;
};

TEST(NetworkConnectionUrl, SplitsHostPortAndRequest) {
  const std::string u56 = std::string(50, 'u') + ":" + std::string(5, 'p');   // 56 bytes
  const std::string u57 = std::string(50, 'u') + ":" + std::string(6, 'p');   // 57 bytes
  const std::string u144 = std::string(70, 'u') + ":" + std::string(73, 'p');  // 144 bytes
  const std::string u145 = u144 + "p";
  const UrlCase cases[] = {
      {"plain", "http://camera1/video", true, "camera1", 80, Request("video")},
      {"query kept", "http://10.1.2.3/mjpg?res=half&x=1", true, "10.1.2.3", 80, Request("mjpg?res=half&x=1")},
      {"empty path", "http://camera1/", true, "camera1", 80, Request("")},
      {"any scheme dropped", "rtsp://camera1/a", true, "camera1", 80, Request("a")},
      {"no scheme", "camera1/a", true, "camera1", 80, Request("a")},
      {"short host", "http://cam/video", true, "cam", 80, Request("video")},
      {"one-letter host", "http://c/v", true, "c", 80, Request("v")},
      {"no slash", "http://camera1", false, "", 0, {}},
      {"no host", "http:///video", false, "", 0, {}},
      {"only a port", "http://:81/video", false, "", 0, {}},
      {"user info beside a short host", "http://u:pw@h/x", true, "h", 80, Request("x", "u:pw")},
      {"port after dotted address", "http://1.2.3.4:8080/v", true, "1.2.3.4", 8080, Request("v")},
      {"port after a short host", "http://nvr:8080/x", true, "nvr", 8080, Request("x")},
      {"port after host of 7", "http://camera1:81/v", true, "camera1", 81, Request("v")},
      {"port 0", "http://1.2.3.4:0/v", false, "", 0, {}},
      {"port 65535", "http://1.2.3.4:65535/v", true, "1.2.3.4", 65535, Request("v")},
      {"port 65536", "http://1.2.3.4:65536/v", false, "", 0, {}},
      {"port text", "http://1.2.3.4:http/v", false, "", 0, {}},
      {"port empty", "http://1.2.3.4:/v", false, "", 0, {}},
      {"port negative", "http://1.2.3.4:-81/v", false, "", 0, {}},
      {"port huge", "http://1.2.3.4:99999999999999999999/v", false, "", 0, {}},
      {"port with blank and sign", "http://1.2.3.4: +81/v", true, "1.2.3.4", 81, Request("v")},
      {"port digits then text", "http://1.2.3.4:81abc/v", true, "1.2.3.4", 81, Request("v")},
      {"credentials", "http://admin:secret@10.0.0.9:81/img?a", true, "10.0.0.9", 81, Request("img?a", "admin:secret")},
      {"user without colon dropped", "http://admin@1.2.3.4/v", true, "1.2.3.4", 80, Request("v")},
      {"empty password", "http://user:@1.2.3.4/v", true, "1.2.3.4", 80, Request("v", "user:")},
      {"password with colon", "http://a:b:c@1.2.3.4/v", true, "1.2.3.4", 80, Request("v", "a:b:c")},
      {"percent-encoded @ and / in the password", "http://admin:p%40ss%2Fw0rd@cam/v", true, "cam", 80,
       Request("v", "admin:p@ss/w0rd")},
      {"percent-encoded user, lower-case hex", "http://d%c3%b6rte:pw@cam/v", true, "cam", 80,
       Request("v", "d\xc3\xb6rte:pw")},
      {"percent-encoded colon stays in the user", "http://a%3Ab:c@cam/v", true, "cam", 80, Request("v", "a:b:c")},
      {"a bad percent sequence is kept", "http://a:100%25%zz%4@cam/v", true, "cam", 80, Request("v", "a:100%%zz%4")},
      {"raw @ in the password", "http://admin:p@ss@cam/v", true, "cam", 80, Request("v", "admin:p@ss")},
      {"the path is not decoded", "http://cam/a%20b", true, "cam", 80, Request("a%20b")},
      {"a line end in the path", "http://cam/v\r\nX-Injected: 1", false, "", 0, {}},
      {"56 bytes of credentials", "http://" + u56 + "@1.2.3.4/v", true, "1.2.3.4", 80, Request("v", u56)},
      {"57 bytes of credentials", "http://" + u57 + "@1.2.3.4/v", true, "1.2.3.4", 80, Request("v", u57)},
      {"144 bytes of credentials", "http://" + u144 + "@1.2.3.4/v", true, "1.2.3.4", 80, Request("v", u144)},
      {"145 bytes of credentials", "http://" + u145 + "@1.2.3.4/v", false, "", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CUrlParts parts;
    ASSERT_EQ(CNetworkConnection::SplitUrl(c.url, parts), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    // No credentials before the camera asks for them.
    EXPECT_EQ(parts.request, c.request.bytes);
    // The pieces a Digest answer is made of say the same as the request.
    EXPECT_EQ(parts.requestLine, "GET " + parts.uri + " HTTP/1.0\r\n");
    EXPECT_EQ(parts.hasCredentials, !c.request.credentials.empty());
    if (parts.hasCredentials) {
      EXPECT_EQ(parts.user + ":" + parts.password, c.request.credentials);
    }
  }
}

// The Basic login a camera asks for, however long the credentials.
TEST(NetworkConnectionUrl, BasicCredentialsStayOnTheirLineHoweverLong) {
  for (const size_t length : {5u, 56u, 57u, 100u, 144u}) {
    SCOPED_TRACE(length);
    const std::string userinfo = "u:" + std::string(length - 2, 'p');
    CUrlParts parts;
    ASSERT_TRUE(CNetworkConnection::SplitUrl("http://" + userinfo + "@1.2.3.4/v", parts));
    CHttpAuthenticator auth(parts.hasCredentials, parts.user, parts.password, parts.uri);
    EXPECT_TRUE(auth.Refused({"Basic realm=\"cam\""}));
    EXPECT_EQ(auth.NextAuthorization(), "Authorization: Basic " + ReferenceBase64(userinfo) + "\r\n");
  }
}

TEST(NetworkConnectionUrl, Base64MatchesTheStandardEncoding) {
  const std::string inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string(56, 'x'),
                                std::string(57, 'y'), std::string(58, 'z'), std::string(114, 'w'),
                                std::string("\x00\xff\x80\x7f", 4)};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    EXPECT_EQ(CNetworkConnection::EncodeBase64(reinterpret_cast<const uint8_t*>(in.data()), in.size()),
              ReferenceBase64(in));
  }
}

TEST(NetworkConnectionUrl, HttpsMeansTlsOnPort443UnlessGiven) {
  struct Case {
    const char* url;
    bool tls;
    uint16_t port;
  };
  const Case cases[] = {
      {"https://cam/v", true, 443},   {"HTTPS://cam/v", true, 443},        {"https://u:p@cam:8443/v", true, 8443},
      {"http://cam/v", false, 80},    {"https://cam:80/v", true, 80},      {"cam/v", false, 80},
      {"httpsx://cam/v", false, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CUrlParts parts;
    ASSERT_TRUE(CNetworkConnection::SplitCameraUrl(c.url, parts));
    EXPECT_EQ(parts.tls, c.tls);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.host, "cam");
  }
}

TEST(NetworkConnectionUrl, ParseUrlResolvesTheHost) {
  CParsedUrl parsed;
  ASSERT_TRUE(CNetworkConnection::ParseUrl("http://127.0.0.1:8081/v", parsed));
  EXPECT_EQ(parsed.address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(parsed.port, 8081);
  ASSERT_TRUE(CNetworkConnection::ParseUrl("http://localhost/v", parsed));
  EXPECT_EQ(parsed.address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(parsed.port, 80);
  EXPECT_FALSE(CNetworkConnection::ParseUrl("http://camera.invalid/v", parsed));
  ASSERT_TRUE(CNetworkConnection::ParseUrl("https://localhost/v", parsed));
  EXPECT_EQ(parsed.port, 443);
  EXPECT_TRUE(parsed.tls);
  EXPECT_EQ(parsed.host, "localhost");
}

}  // namespace
