// A camera's answer as it may arrive: an HTTP response, then its body as any
// SOAP answer of the lookup, and the same bytes as a WS-Discovery answer.
// Whatever comes in, every reader returns what it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_response_reader.h"
#include "http/onvif_xml.h"
#include "http/ws_discovery.h"

namespace {
void ReadSoap(std::string_view xml) {
  int64_t seconds = 0;
  if (ReadSystemDateAndTime(xml, seconds) && (seconds < 0 || seconds > 253402300800LL)) std::abort();
  COnvifServices services;
  ReadServices(xml, services);
  ReadCapabilities(xml, services);
  std::vector<CMediaProfile> profiles;
  if (ReadProfiles(xml, profiles)) {
    for (const CMediaProfile& p : profiles)
      if (p.token.empty()) std::abort();
  }
  std::string uri;
  if (ReadStreamUri(xml, uri) && uri.empty()) std::abort();
  CSoapFault fault;
  if (ReadFault(xml, fault)) fault.NotAuthorized();

  std::vector<CProbeMatch> matches;
  std::string relatesTo;
  if (ReadProbeMatches(xml, matches, relatesTo)) {
    std::vector<CDiscoveredCamera> cameras;
    for (const CProbeMatch& m : matches) {
      if (m.endpoint.empty()) std::abort();
      MergeProbeMatch(cameras, m, "127.0.0.1");
    }
    for (const CDiscoveredCamera& c : cameras) c.DeviceUrl();
    if (cameras.size() > matches.size()) std::abort();
  }
}

void ReadHttp(std::string_view bytes, size_t split) {
  CHttpResponseReader reader;
  reader.Add(bytes.substr(0, split));
  reader.Add(bytes.substr(split));
  reader.Finish();
  if (reader.State() != CHttpResponseReader::EState::Complete) return;
  if (reader.Body().size() > CHttpResponseReader::kMaxBodyBytes || reader.Status() < 200 || reader.Status() > 999)
    std::abort();
  ReadSoap(reader.Body());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadSoap(bytes);
  ReadHttp(bytes, size == 0 ? 0 : data[0] % size);
  return 0;
}
