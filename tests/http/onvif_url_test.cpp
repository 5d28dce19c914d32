// onvif:// URLs: where the device service is, which profile is meant, and
// the stream URL the RTSP login gets, with the onvif:// URL's credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/onvif_client.h"
#include "http/onvif_url.h"

TEST(OnvifUrl, DeviceServiceCredentialsAndProfile) {
  struct Case {
    const char* url;
    bool ok;
    const char* deviceUrl;
    const char* user;
    const char* password;
    bool hasPassword;
    const char* profile;
  };
  const Case cases[] = {
      {"onvif://192.168.1.20", true, "http://192.168.1.20/onvif/device_service", "", "", false, ""},
      {"onvif://admin:pa%3As%40%2Fw@cam.local:8080/Profile_2", true, "http://cam.local:8080/onvif/device_service",
       "admin", "pa:s@/w", true, "Profile_2"},
      {"ONVIF://admin@cam/2/", true, "http://cam/onvif/device_service", "admin", "", false, "2"},
      {"onvif://u:p@cam/Main%20Stream", true, "http://cam/onvif/device_service", "u", "p", true, "Main Stream"},
      {"onvif://", false, "", "", "", false, ""},
      {"onvif://cam:0/", false, "", "", "", false, ""},
      {"rtsp://cam/x", false, "", "", "", false, ""},
  };
  for (const Case& c : cases) {
    COnvifTarget t;
    ASSERT_EQ(ReadOnvifUrl(c.url, t), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(t.deviceUrl, c.deviceUrl) << c.url;
    EXPECT_EQ(t.user, c.user) << c.url;
    EXPECT_EQ(t.password, c.password) << c.url;
    EXPECT_EQ(t.hasPassword, c.hasPassword) << c.url;
    EXPECT_EQ(t.profile, c.profile) << c.url;
  }
}

TEST(OnvifUrl, StreamUrlGetsTheOnvifCredentials) {
  COnvifTarget none;
  ASSERT_TRUE(ReadOnvifUrl("onvif://cam", none));
  COnvifTarget both;
  ASSERT_TRUE(ReadOnvifUrl("onvif://view%20er:s3cret%3A%40%2Fx@cam", both));
  COnvifTarget userOnly;
  ASSERT_TRUE(ReadOnvifUrl("onvif://admin@cam", userOnly));
  struct Case {
    const COnvifTarget& target;
    const char* camera;
    const char* expected;
  };
  const Case cases[] = {
      {none, "rtsp://10.0.0.5:554/Streaming/Channels/101", "rtsp://10.0.0.5:554/Streaming/Channels/101"},
      {both, "rtsp://10.0.0.5:554/Streaming/Channels/101?a=b",
       "rtsp://view%20er:s3cret%3A%40%2Fx@10.0.0.5:554/Streaming/Channels/101?a=b"},
      // Credentials the camera wrote in are replaced by the user's.
      {both, "rtsp://admin:12345@10.0.0.5/live", "rtsp://view%20er:s3cret%3A%40%2Fx@10.0.0.5/live"},
      {userOnly, "rtsp://10.0.0.5?x=@y", "rtsp://admin@10.0.0.5?x=@y"},
      {userOnly, "RTSP://10.0.0.5", "RTSP://admin@10.0.0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamUrlWithCredentials(c.camera, c.target), c.expected) << c.camera;
}

TEST(OnvifUrl, ProfileByTokenNameOrIndex) {
  const std::vector<CMediaProfile> profiles = {{"Profile_1", "MainStream"}, {"Profile_2", "SubStream"}, {"1", "Third"}};
  struct Case {
    const char* selector;
    const char* token;  // null: none
  };
  const Case cases[] = {
      {"", "Profile_1"},  {"Profile_2", "Profile_2"}, {"substream", "Profile_2"}, {"2", "Profile_2"},
      {"3", "1"},
      {"1", "1"},  // a token that looks like an index is the token
      {"4", nullptr},     {"0", nullptr},             {"Profile_9", nullptr},    {"99999999999", nullptr},
  };
  for (const Case& c : cases) {
    const CMediaProfile* p = COnvifClient::SelectProfile(profiles, c.selector);
    if (c.token == nullptr) {
      EXPECT_EQ(p, nullptr) << c.selector;
    } else {
      ASSERT_NE(p, nullptr) << c.selector;
      EXPECT_EQ(p->token, c.token) << c.selector;
    }
  }
  EXPECT_EQ(COnvifClient::SelectProfile({}, ""), nullptr);
}
