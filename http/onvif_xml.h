#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Readers of the XML that cameras send: the SOAP answers of the ONVIF device
// and media services, and WS-Discovery ProbeMatches. Elements are found by
// namespace and local name (libxml2), never by prefix: cameras choose their
// own prefixes and declare namespaces wherever they like.
//
// Camera bytes: every reader returns false for a document it cannot use
// (not well-formed, too large, not the expected answer), never reads past
// its input, loads no DTD or external entity and touches no network. Texts
// come back trimmed, as the camera wrote them (UTF-8). Any thread.

namespace OnvifNs {
inline constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* kMedia = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* kMedia2 = "http://www.onvif.org/ver20/media/wsdl";
inline constexpr const char* kSchema = "http://www.onvif.org/ver10/schema";
}  // namespace OnvifNs

// The largest document any reader takes; a camera's longest answer
// (GetProfiles of a multi-sensor camera) stays far below it.
inline constexpr size_t kMaxSoapDocumentBytes = 2 * 1024 * 1024;

// The SOAP fault of an answer. Code and subcode are local names
// ("Sender", "NotAuthorized"): their prefixes are the camera's.
struct CSoapFault {
  std::string code;
  std::string subcode;
  std::string reason;
  // The camera refused the login (ter:NotAuthorized, wsse:FailedAuthentication ...).
  bool NotAuthorized() const;
};

struct COnvifServices {
  std::string media;   // XAddr of Media (ver10), or empty
  std::string media2;  // XAddr of Media2 (ver20), or empty
};

struct CMediaProfile {
  std::string token;
  std::string name;
};

// One ProbeMatch of a WS-Discovery answer.
struct CProbeMatch {
  std::string endpoint;  // the endpoint reference's address, e.g. "urn:uuid:..."
  std::vector<std::string> types;
  std::vector<std::string> scopes;
  std::vector<std::string> xaddrs;  // device service URLs
  uint32_t metadataVersion = 0;
};

// GetSystemDateAndTimeResponse: the camera's UTC clock as seconds since
// 1970. A camera that gives only its local time is read as if that were UTC.
bool ReadSystemDateAndTime(std::string_view xml, int64_t& utcSeconds);
// GetServicesResponse: where Media and Media2 are.
bool ReadServices(std::string_view xml, COnvifServices& services);
// GetCapabilitiesResponse: where Media is (Media2 is never listed there).
bool ReadCapabilities(std::string_view xml, COnvifServices& services);
// GetProfilesResponse of Media or Media2, in the camera's order. True with
// an empty list for a camera that has none.
bool ReadProfiles(std::string_view xml, std::vector<CMediaProfile>& profiles);
// GetStreamUriResponse of Media or Media2.
bool ReadStreamUri(std::string_view xml, std::string& uri);
// A SOAP 1.2 or 1.1 fault; false when the document holds none.
bool ReadFault(std::string_view xml, CSoapFault& fault);
// A WS-Discovery ProbeMatches message. relatesTo gets the message ID of the
// probe it answers (empty when it names none).
bool ReadProbeMatches(std::string_view xml, std::vector<CProbeMatch>& matches, std::string& relatesTo);
