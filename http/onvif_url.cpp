#include "http/onvif_url.h"

#include <algorithm>

#include "platform/camera_url.h"

bool ReadOnvifUrl(const std::string& url, COnvifTarget& target) {
  CCameraUrl parts;
  if (!ParseCameraUrl(url, parts) || parts.scheme != "onvif") return false;
  COnvifTarget out;
  out.deviceUrl = "http://" + parts.host + (parts.portGiven ? ":" + std::to_string(parts.port) : "") +
                  "/onvif/device_service";
  out.hasUser = parts.hasUser;
  out.hasPassword = parts.hasPassword;
  out.user = std::move(parts.user);
  out.password = std::move(parts.password);
  std::string profile = parts.path;
  while (!profile.empty() && profile.front() == '/') profile.erase(0, 1);
  while (!profile.empty() && profile.back() == '/') profile.pop_back();
  out.profile = PercentDecode(profile);
  // target is written only on success; a failed parse leaves it as it was.
  target = std::move(out);
  return true;
}

std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      // The high nibble comes first, then the low one: '@' (0x40) becomes "%40".
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string StreamUrlWithCredentials(const std::string& streamUrl, const COnvifTarget& target) {
  if (!target.hasUser) return streamUrl;
  const size_t schemeEnd = streamUrl.find("://");
  if (schemeEnd == std::string::npos) return streamUrl;
  const size_t authority = schemeEnd + 3;
  const size_t authorityEnd = std::min(streamUrl.find_first_of("/?#", authority), streamUrl.size());
  // A camera that writes credentials into its URL gets ours instead.
  const size_t at = streamUrl.rfind('@', authorityEnd - 1);
  const size_t host = at != std::string::npos && at >= authority ? at + 1 : authority;
  std::string credentials = PercentEncode(target.user);
  if (target.hasPassword) credentials += ":" + PercentEncode(target.password);
  return streamUrl.substr(0, authority) + credentials + "@" + streamUrl.substr(host);
}
