#pragma once
#include <string>

// How an RTSP client turns the SDP's "a=control" values into the URLs it
// sends SETUP (and PLAY) to, as cameras and relays expect them: a relative
// control is joined to the base with one "/" between, text and query of the
// base kept exactly as written. (RFC 3986 resolution, which GStreamer uses,
// drops the base's last path segment and reorders its query; cameras then
// refuse the SETUP.)

// What the DESCRIBE answer said about its own location.
struct CDescribeAnswer {
  std::string requestUrl;  // the URL the DESCRIBE went to
  std::string contentBase;
  std::string contentLocation;
};

// The base of relative controls: Content-Base, else Content-Location (when
// absolute), else the request URL.
std::string ControlBase(const CDescribeAnswer& answer);

// An absolute control ("rtsp://…", "rtsps://…", any "scheme://") as it
// stands; "*" or an empty control is the aggregate URL; anything else is
// appended to the base, with a "/" between unless the base ends with one.
std::string ResolveControl(const std::string& base, const std::string& control, const std::string& aggregate);
