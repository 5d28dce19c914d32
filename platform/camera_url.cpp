/*
 * Splits a camera URL into scheme, credentials, host, port and path, and rebuilds a form that
 * leaves the credentials out. SchemeLength accepts a scheme only when it stands before "://", and
 * all other parsing reads what follows. The user and password are decoded with PercentDecode, and
 * a port written in the URL replaces the scheme's default from the table.
 */
#include "platform/camera_url.h"

#include "platform/ascii_text.h"
#include "platform/decimal_text.h"

namespace {
constexpr std::string_view kSchemeEnd = "://";

struct CDefaultPort {
  std::string_view scheme;
  uint16_t port;
};
// Looked up by exact text, so callers pass the lower-case scheme that UrlScheme returns; "HTTP" on
// its own gives 0.
constexpr CDefaultPort kDefaultPorts[] = {
    {"http", 80}, {"https", 443}, {"rtsp", 554}, {"rtsph", 554}, {"rtsps", 322}, {"onvif", 80},
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// Length of "scheme" before "://", or 0.
size_t SchemeLength(std::string_view url) {
  const size_t end = url.find(kSchemeEnd);
  if (end == std::string_view::npos || end == 0) return 0;
  for (size_t i = 0; i < end; ++i)
    if (!IsSchemeChar(url[i], i == 0)) return 0;
  return end;
}
}  // namespace

std::string UrlScheme(std::string_view url) {
  std::string scheme(url.substr(0, SchemeLength(url)));
  for (char& c : scheme) c = AsciiLower(c);
  return scheme;
}

bool IsRtspUrl(std::string_view url) {
  const std::string_view written = url.substr(0, SchemeLength(url));
  const std::string scheme = UrlScheme(url);
  std::string capitals = scheme;
  for (char& c : capitals) c = static_cast<char>(c - 'a' + 'A');
  const bool oneCase = written == scheme || written == capitals;
  return oneCase && (scheme == "rtsp" || scheme == "rtsps" || scheme == "rtsph");
}

uint16_t DefaultPort(std::string_view scheme) {
  for (const CDefaultPort& d : kDefaultPorts)
    if (d.scheme == scheme) return d.port;
  return 0;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hexadecimal digits must be present, so a trailing "%4" stays as written.
    const bool escape = text[i] == '%' && i + 2 < text.size();
    const int high = escape ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    // (high | low) != 0 is false only for "%00", which therefore stays as written.
    if (low >= 0 && (high | low) != 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ParseCameraUrl(std::string_view url, CCameraUrl& parts) {
  if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  CCameraUrl out;
  const size_t schemeLength = SchemeLength(url);
  out.scheme = UrlScheme(url);
  std::string_view rest = schemeLength > 0 ? url.substr(schemeLength + kSchemeEnd.size()) : url;

  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // path keeps the leading '/' and everything after it, the query included.
  if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash));

  // Only the authority is searched, so an '@' in the path is never read as credentials.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const size_t colon = userinfo.find(':');
    out.hasUser = true;
    out.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      out.hasPassword = true;
      out.password = PercentDecode(userinfo.substr(colon + 1));
    }
  }

  out.port = DefaultPort(out.scheme);
  if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // Read as cameras' own tools read it: blanks and a sign before the
    // digits, anything after them ignored.
    const long long value = ReadDecimal(authority.substr(colon + 1));
    if (value < 1 || value > 65535) return false;
    out.port = static_cast<uint16_t>(value);
    out.portGiven = true;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return false;
  out.host = std::string(authority);
  // parts is written only when the parse succeeds.
  parts = std::move(out);
  return true;
}

std::string CCameraUrl::LocationAs(std::string_view otherScheme) const {
  std::string location;
  if (!otherScheme.empty()) location.append(otherScheme).append(kSchemeEnd);
  location += host;
  // A default port is left out, so Location gives back the URL as it was written, without
  // credentials.
  if (portGiven) location += ":" + std::to_string(port);
  return location + path;
}

std::string CCameraUrl::Location() const { return LocationAs(scheme); }

std::string RedactUrl(std::string_view url) {
  const auto schemeEnd = url.find("//");
  const size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 2;
  const auto at = url.rfind('@');
  if (at == std::string_view::npos || at < authorityStart) return std::string(url);
  return std::string(url.substr(0, authorityStart)).append(url.substr(at + 1));
}
