#include "session/redact_url.h"

std::string RedactUrl(const std::string& url) {
  const auto schemeEnd = url.find("//");
  const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 2;
  // The last '@' anywhere: a password may itself hold '/', '?' or '@', and
  // cutting too much from shown text does no harm.
  const auto at = url.rfind('@');
  if (at == std::string::npos || at < authorityStart) return url;
  return url.substr(0, authorityStart) + url.substr(at + 1);
}
