#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "http/onvif_url.h"
#include "http/onvif_xml.h"
#include "http/soap_envelope.h"
#include "http/soap_http_client.h"
#include "session/reconnect_policy.h"

// The stream a camera handed out.
struct COnvifStream {
  std::string uri;  // as the camera wrote it (rtsp://...)
  std::string profileToken;
  std::string profileName;
  bool media2 = false;             // found through Media2 (ver20)
  int64_t clockOffsetSeconds = 0;  // the camera's clock minus ours
};

// Why a lookup failed: a status text ("ONVIF: not authorized") and whether
// the camera said no (Refusal) or could not be reached (Fault).
struct COnvifFailure {
  EConnectFailure kind = EConnectFailure::Fault;
  std::string reason;
};

// Asks an ONVIF camera for the RTSP URL of one media profile: the camera's
// clock (GetSystemDateAndTime, without login), its media service
// (GetServices, else GetCapabilities; Media, else Media2), its profiles
// (GetProfiles) and the profile's stream (GetStreamUri, RTP unicast over
// RTSP). Every call but the first carries a WS-Security UsernameToken whose
// time is on the camera's clock, and HTTP Digest where the camera asks.
//
// LookUp blocks on its caller's thread; Cancel may come from any thread and
// ends it at once. Failure texts never carry credentials.
class COnvifClient {
 public:
  explicit COnvifClient(COnvifTarget target);

  bool LookUp(COnvifStream& stream, COnvifFailure& failure);
  void Cancel() { http_.Cancel(); }

  // The profile a selector names: a token, else a name (any letter case),
  // else a 1-based index; empty selects the first. Null when none matches.
  static const CMediaProfile* SelectProfile(const std::vector<CMediaProfile>& profiles, const std::string& selector);

 private:
  // What a call came back with.
  enum class EAnswer {
    Ok,      // body holds the answer
    Fault,   // the camera answered with a SOAP fault other than a refused login
    Failed,  // failure says why; the lookup ends
  };
  EAnswer Call(const std::string& url, const CSoapElement& request, bool secured, std::string& body,
               COnvifFailure& failure);
  bool ReadClock(COnvifFailure& failure);
  bool FindMedia(COnvifServices& services, COnvifFailure& failure);

  const COnvifTarget target_;
  CSoapHttpClient http_;
  int64_t clockOffsetSeconds_ = 0;
};
