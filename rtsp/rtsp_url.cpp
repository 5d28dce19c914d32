#include "rtsp/rtsp_url.h"

#include <glib.h>

#include "platform/ascii_text.h"

namespace {
constexpr std::string_view kScheme = "rtsp://";

std::string PercentDecoded(const std::string& text) {
  gchar* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  // Undecodable (a "%" without two hex digits, or an encoded NUL): as written.
  std::string out = decoded ? decoded : text;
  g_free(decoded);
  return out;
}
}  // namespace

bool SplitRtspUrl(const std::string& url, CRtspUrl& parts) {
  if (!StartsWithNoCase(url, kScheme) || url.find('\0') != std::string::npos) return false;
  const std::string rest = url.substr(kScheme.size());
  // The last "@" before the path: a password may hold "@" itself.
  const size_t path = rest.find('/');
  const size_t at = rest.rfind('@', path == std::string::npos ? std::string::npos : path);
  std::string host = rest;
  parts.user.clear();
  parts.password.clear();
  if (at != std::string::npos && (path == std::string::npos || at < path)) {
    const std::string userinfo = rest.substr(0, at);
    host = rest.substr(at + 1);
    const size_t colon = userinfo.find(':');
    parts.user = PercentDecoded(userinfo.substr(0, colon));
    if (colon != std::string::npos) parts.password = PercentDecoded(userinfo.substr(colon + 1));
  }
  if (host.empty() || host[0] == '/' || host[0] == ':') return false;
  parts.location = std::string(kScheme) + host;
  return true;
}
