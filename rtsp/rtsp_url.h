#pragma once
#include <string>

// An RTSP camera URL taken apart for the RTSP client: the location without
// credentials, and the user name and password percent-decoded, so that they
// travel only in the login and never in a text GStreamer may print.
struct CRtspUrl {
  std::string location;  // "rtsp://host[:port]/path..." with the scheme in lower case
  std::string user;
  std::string password;
};

// False when the URL is not rtsp:// (in any letter case) or names no host.
bool SplitRtspUrl(const std::string& url, CRtspUrl& parts);
