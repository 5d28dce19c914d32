// URL splitting and the credential encoding on arbitrary text; the host is
// never looked up, so no input reaches the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_authenticator.h"
#include "http/network_connection.h"

namespace {
size_t LineBreaks(const std::string& text) {
  size_t breaks = 0;
  for (char c : text) breaks += c == '\r' || c == '\n';
  return breaks;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  CUrlParts parts;
  const bool split = CNetworkConnection::SplitUrl(url, parts);
  // The scheme changes TLS and the default port, never what is accepted.
  CUrlParts camera;
  if (CNetworkConnection::SplitCameraUrl(url, camera) != split) std::abort();
  if (split && (camera.port == 0 || camera.request != parts.request || (!camera.tls && camera.port != parts.port)))
    std::abort();
  if (split) {
    if (parts.port == 0 || parts.request.compare(0, 5, "GET /") != 0) std::abort();
    // The request line is one line and carries no credentials: no URL byte
    // can end a line or add a header.
    const std::string& r = parts.request;
    if (r != parts.requestLine + "\r\n" || LineBreaks(r) != 4) std::abort();
    if (parts.host.empty()) std::abort();
    // Nor can the Basic login a camera asks for.
    CHttpAuthenticator auth(parts.hasCredentials, parts.user, parts.password, parts.uri);
    if (!auth.NextAuthorization().empty()) std::abort();  // not before the camera asks
    auth.Refused({"Basic realm=\"cam\""});
    const std::string basic = auth.NextAuthorization();
    if (parts.hasCredentials != !basic.empty()) std::abort();
    if (!basic.empty() && (basic.compare(0, 21, "Authorization: Basic ") != 0 || LineBreaks(basic) != 2 ||
                           basic.compare(basic.size() - 2, 2, "\r\n") != 0))
      std::abort();
  }
  const std::string encoded = CNetworkConnection::EncodeBase64(data, size);
  if (encoded.size() != (size + 2) / 3 * 4 || encoded.find('\n') != std::string::npos) std::abort();
  const std::string decoded = CNetworkConnection::DecodePercent(url);
  if (decoded.size() > url.size()) std::abort();
  return 0;
}
