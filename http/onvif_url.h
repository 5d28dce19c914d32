#pragma once
#include <string>

// An onvif:// camera URL read for the stream lookup:
//
//   onvif://[user[:password]@]host[:port][/profile]
//
// profile is a profile token, a profile name or a 1-based index into the
// camera's profiles; without it the first profile.
struct COnvifTarget {
  std::string deviceUrl;  // http://host[:port]/onvif/device_service
  bool hasUser = false;
  bool hasPassword = false;
  // Percent-decoded. Never to be shown or kept anywhere but in a login.
  std::string user;
  std::string password;
  std::string profile;  // percent-decoded; empty: the first
  std::string certificatePin;  // for an https:// service address; see CSoapHttpClient
};

// False when the URL is not onvif:// (in any letter case) or names no host.
bool ReadOnvifUrl(const std::string& url, COnvifTarget& target);

// The camera's stream URL with the onvif:// URL's credentials in it
// (percent-encoded, replacing any the camera wrote), so that the RTSP login
// uses them; unchanged when the onvif:// URL has none. Never to be shown:
// RedactUrl first.
std::string StreamUrlWithCredentials(const std::string& streamUrl, const COnvifTarget& target);

// Every byte but the unreserved ones (letters, digits, "-._~") as %XX.
std::string PercentEncode(const std::string& text);
