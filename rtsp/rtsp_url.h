#pragma once
#include <cstdint>
#include <string>

// An RTSP camera URL taken apart for the RTSP client: the location without
// credentials, and the user name and password percent-decoded, so that they
// travel only in the login and never in a text GStreamer may print.
struct CRtspUrl {
  // "rtsp://host[:port]/path..." with the scheme in lower case; "rtsps://"
  // always names its port, since GStreamer would otherwise take 554.
  std::string location;
  std::string user;
  std::string password;
  bool tls = false;       // rtsps://: RTSP and RTP inside one TLS connection
  bool tunnel = false;    // rtsph://: RTSP tunnelled in HTTP
  std::string host;       // for the certificate's host name and the diagnosis
  uint16_t port = 0;
};

// False when the URL is not an RTSP URL (IsRtspUrl) or names no host.
bool SplitRtspUrl(const std::string& url, CRtspUrl& parts);
