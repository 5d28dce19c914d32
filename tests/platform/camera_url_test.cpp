#include "platform/camera_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
  const char* what;
  std::string url;
  bool ok;
  const char* scheme;
  const char* host;
  uint16_t port;
  const char* path;
  const char* user;
  const char* password;
  bool hasPassword;
};

TEST(CameraUrl, OneReadingOfEveryPart) {
  const UrlCase cases[] = {
      {"plain http", "http://cam/video", true, "http", "cam", 80, "/video", "", "", false},
      {"scheme in capitals", "RTSP://cam/live?x=1", true, "rtsp", "cam", 554, "/live?x=1", "", "", false},
      {"default ports", "rtsps://cam/a", true, "rtsps", "cam", 322, "/a", "", "", false},
      {"https", "https://cam/a", true, "https", "cam", 443, "/a", "", "", false},
      {"rtsph", "rtsph://cam/a", true, "rtsph", "cam", 554, "/a", "", "", false},
      {"onvif without path", "onvif://u:p@cam:8000", true, "onvif", "cam", 8000, "", "u", "p", true},
      {"no scheme", "cam/a", true, "", "cam", 0, "/a", "", "", false},
      {"port given", "rtsp://10.0.0.5:8554/live", true, "rtsp", "10.0.0.5", 8554, "/live", "", "", false},
      {"credentials decoded", "rtsp://admin:s%40c%2Fret@cam/h", true, "rtsp", "cam", 554, "/h", "admin", "s@c/ret",
       true},
      {"raw @ in the password", "http://admin:p@ss@cam/v", true, "http", "cam", 80, "/v", "admin", "p@ss", true},
      {"user without password", "rtsp://user@cam/x@y", true, "rtsp", "cam", 554, "/x@y", "user", "", false},
      {"empty password", "http://user:@cam/v", true, "http", "cam", 80, "/v", "user", "", true},
      // One rule for bad sequences, whichever receiver reads the URL.
      {"bad percent sequences kept", "rtsp://a:a%zz%40@cam/v", true, "rtsp", "cam", 554, "/v", "a", "a%zz@", true},
      {"a cut sequence kept", "http://a:100%25%zz%4@cam/v", true, "http", "cam", 80, "/v", "a", "100%%zz%4", true},
      {"an encoded NUL kept as written", "rtsp://a:b%00c@cam/v", true, "rtsp", "cam", 554, "/v", "a", "b%00c", true},
      {"colon encoded in the user", "http://a%3Ab:c@cam/v", true, "http", "cam", 80, "/v", "a:b", "c", true},
      {"the path is not decoded", "http://cam/a%20b", true, "http", "cam", 80, "/a%20b", "", "", false},
      {"lenient port", "http://1.2.3.4: +81/v", true, "http", "1.2.3.4", 81, "/v", "", "", false},
      {"no host", "rtsp:///nohost", false, "", "", 0, "", "", "", false},
      {"only a port", "http://:81/video", false, "", "", 0, "", "", "", false},
      {"port 0", "http://1.2.3.4:0/v", false, "", "", 0, "", "", "", false},
      {"port 65536", "http://1.2.3.4:65536/v", false, "", "", 0, "", "", "", false},
      {"line end", "http://cam/v\r\nX-Injected: 1", false, "", "", 0, "", "", "", false},
      {"NUL", std::string("rtsp://cam/v\0x", 14), false, "", "", 0, "", "", "", false},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.what);
    CCameraUrl parts;
    ASSERT_EQ(ParseCameraUrl(c.url, parts), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.user, c.user);
    EXPECT_EQ(parts.password, c.password);
    EXPECT_EQ(parts.hasPassword, c.hasPassword);
    // What may be shown never holds the credentials.
    EXPECT_EQ(parts.Location().find('@'), parts.path.find('@') == std::string::npos
                                              ? std::string::npos
                                              : parts.Location().size() - parts.path.size() + parts.path.find('@'));
  }
}

TEST(CameraUrl, LocationKeepsAGivenPortAndDropsCredentials) {
  CCameraUrl parts;
  ASSERT_TRUE(ParseCameraUrl("RTSP://u:p@cam:8554/a?b=1", parts));
  EXPECT_EQ(parts.Location(), "rtsp://cam:8554/a?b=1");
  EXPECT_EQ(parts.LocationAs("rtsps"), "rtsps://cam:8554/a?b=1");
  ASSERT_TRUE(ParseCameraUrl("http://cam/a", parts));
  EXPECT_EQ(parts.Location(), "http://cam/a");
}

TEST(CameraUrl, RedactionCutsEverythingBeforeTheLastAt) {
  EXPECT_EQ(RedactUrl("rtsps://admin:secret@10.0.0.1:322/x"), "rtsps://10.0.0.1:322/x");
  EXPECT_EQ(RedactUrl("onvif://admin:se/cr@et@cam"), "onvif://cam");
  EXPECT_EQ(RedactUrl("cam/a"), "cam/a");
}

TEST(CameraUrl, RtspSchemesInOneCase) {
  for (const char* url : {"rtsp://cam/a", "RTSP://cam/a", "rtsps://cam/a", "RTSPS://cam/a", "rtsph://cam/a"})
    EXPECT_TRUE(IsRtspUrl(url)) << url;
  for (const char* url : {"Rtsp://cam/a", "http://cam/a", "rtspx://cam/a", "cam/rtsp://x", "rtsp:/cam"})
    EXPECT_FALSE(IsRtspUrl(url)) << url;
}

}  // namespace
