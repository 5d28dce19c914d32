#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The one reading of a camera URL that every part of the program shares:
// the receivers, the viewer and the log split, decode and redact a URL the
// same way.
//
//   scheme://[user[:password]@]host[:port][/path[?query]]
//
// The credentials are the text before the last "@" of the authority (a
// password typed with a raw "@" still works), split at the first ":".
// A URL without "scheme://" is read from its host on (the HTTP receiver
// takes "camera1/video" as an HTTP URL).
struct CCameraUrl {
  std::string scheme;  // lower case; empty when the URL names none
  std::string host;
  uint16_t port = 0;  // as written, else the scheme's default (0 when it has none)
  bool portGiven = false;
  // From the first "/" after the authority to the end, as written (not
  // decoded); empty when the URL has none.
  std::string path;
  // Percent-decoded. Never to be shown or kept anywhere but in a login.
  std::string user;
  std::string password;
  bool hasUser = false;      // the URL has a user part ("user@" or "user:pw@")
  bool hasPassword = false;  // ... with a ":" after the user

  // scheme://host[:port]path, without credentials. Fit to show.
  std::string Location() const;
  // The same with another scheme.
  std::string LocationAs(std::string_view scheme) const;
};

// False when the URL names no host, has a port outside 1..65535, or holds a
// NUL, CR or LF (which would end a request line and add headers).
bool ParseCameraUrl(std::string_view url, CCameraUrl& parts);

// The default port of a scheme: http 80, https 443, rtsp and rtsph 554,
// rtsps 322, onvif 80; 0 for any other.
uint16_t DefaultPort(std::string_view scheme);

// "%40" becomes "@", in either letter case. A "%" that is not followed by
// two hexadecimal digits stays as written, and so does "%00": a NUL would
// cut the text short in every C interface it passes through.
std::string PercentDecode(std::string_view text);

// The URL as it may be shown or kept: user name and password removed. Cuts
// at the last "@" anywhere after "//", since cutting too much from shown
// text does no harm and a password may hold "/", "?" or "@".
std::string RedactUrl(std::string_view url);

// The scheme of a URL in lower case ("rtsp" for "RTSP://cam/"); empty when
// it names none.
std::string UrlScheme(std::string_view url);

// True for the schemes the RTSP receiver plays: rtsp, rtsps (RTSP over TLS)
// and rtsph (RTSP tunnelled in HTTP), written in lower case or in capitals
// ("rtsp://" or "RTSP://"); any other URL goes to the HTTP receiver, as it
// always has.
bool IsRtspUrl(std::string_view url);
