// URL splitting and the credential encoding on arbitrary text; the host is
// never looked up, so no input reaches the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/network_connection.h"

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
    const std::string& r = parts.request;
    if (r.size() < 4 || r.compare(r.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
    // The request line and the Authorization value are one line each: no
    // URL byte can end a line or add a header.
    const size_t lines = r.find("\r\nAuthorization: Basic ") == std::string::npos ? 2 : 3;
    size_t breaks = 0;
    for (char c : r) breaks += c == '\r' || c == '\n';
    if (breaks != 2 * lines) std::abort();
    if (parts.host.empty()) std::abort();
  }
  const std::string encoded = CNetworkConnection::EncodeBase64(data, size);
  if (encoded.size() != (size + 2) / 3 * 4 || encoded.find('\n') != std::string::npos) std::abort();
  const std::string decoded = CNetworkConnection::DecodePercent(url);
  if (decoded.size() > url.size()) std::abort();
  return 0;
}
