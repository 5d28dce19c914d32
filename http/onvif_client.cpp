/*
 * Looks up one RTSP stream as a fixed chain of SOAP calls: ReadClock, then FindMedia, then
 * GetProfiles and GetStreamUri on the chosen media service. Each step goes through Call, which
 * posts the envelope, sorts the reply into Ok, Fault or Failed and fills the failure text, so each
 * step only decides what a Fault means for it. ReadClock must come first because
 * clockOffsetSeconds_, which it sets, is added to our time in every later UsernameToken. Any
 * Failed answer ends LookUp with the failure Call wrote.
 */
#include "http/onvif_client.h"

#include <glib.h>

#include "platform/ascii_text.h"
#include "platform/camera_url.h"
#include "platform/debug_log.h"
#include "session/connection_status.h"

namespace {
// A camera clock this far from ours is worth a line in the log.
constexpr int64_t kNotableOffsetSeconds = 5;

std::string OnvifText(const std::string& reason) { return "ONVIF: " + reason; }

CSoapElement Element(const char* ns, const char* name, std::string text = {}, std::vector<CSoapElement> children = {}) {
  return CSoapElement{ns, name, std::move(text), std::move(children), {}};
}

// Wall-clock microseconds are divided down to whole seconds since 1970, truncating; the token time
// and the clock offset both use this scale.
int64_t NowUtcSeconds() { return g_get_real_time() / G_USEC_PER_SEC; }

// Six digits at most keep the std::stoul in SelectProfile far from overflow, and any sign or space
// fails, so "+1" or " 2" is never read as an index.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 6) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

COnvifClient::COnvifClient(COnvifTarget target)
    : target_(std::move(target)), http_(target_.hasUser, target_.user, target_.password, target_.certificatePin) {}

const CMediaProfile* COnvifClient::SelectProfile(const std::vector<CMediaProfile>& profiles,
                                                 const std::string& selector) {
  if (profiles.empty()) return nullptr;
  if (selector.empty()) return &profiles.front();
  // Token comes before name, and name before index, so a profile whose token or name is "2" wins
  // over the second profile. Example: selector "2" with tokens "a", "b" and names "Main", "Sub"
  // matches neither and then picks profiles[1].
  for (const CMediaProfile& p : profiles)
    if (p.token == selector) return &p;
  for (const CMediaProfile& p : profiles)
    if (EqualsNoCase(p.name, selector)) return &p;
  if (AllDigits(selector)) {
    const size_t index = std::stoul(selector);
    if (index >= 1 && index <= profiles.size()) return &profiles[index - 1];
  }
  return nullptr;
}

COnvifClient::EAnswer COnvifClient::Call(const std::string& url, const CSoapElement& request, bool secured,
                                         std::string& body, COnvifFailure& failure) {
  CUsernameToken token;
  const bool withToken = secured && target_.hasUser;
  // The token's time is ours moved by the offset ReadClock measured: with the camera 30 s ahead
  // the offset is 30 and the token says now + 30. Unsecured calls, and targets without a user,
  // send no token.
  if (withToken) token = CUsernameToken::Make(target_.user, target_.password, NowUtcSeconds() + clockOffsetSeconds_);
  CHttpReply reply;
  std::string why;
  bool refusal = false;
  if (!http_.Post(url, request.ns + "/" + request.name, SoapEnvelope(request, withToken ? &token : nullptr), reply,
                  why, refusal)) {
    // What stays so on a retry is retried slowly.
    failure = {refusal ? EConnectFailure::Refusal : EConnectFailure::Fault, OnvifText(why)};
    return EAnswer::Failed;
  }
  if (reply.status / 100 == 2) {
    body = std::move(reply.body);
    return EAnswer::Ok;
  }
  CSoapFault fault;
  const bool faulted = ReadFault(reply.body, fault);
  DebugLog(ELogLevel::Info, "onvif", "%s: %s %s%s%s", request.name.c_str(), reply.statusLine.c_str(),
           faulted ? fault.subcode.c_str() : "", faulted ? " " : "", faulted ? fault.reason.c_str() : "");
  // A refused login is Failed even when it comes as a SOAP fault, so FindMedia does not go on to
  // GetCapabilities after a refused GetServices; 401 and 403 count the same without a fault body.
  if ((faulted && fault.NotAuthorized()) || reply.status == 401 || reply.status == 403) {
    failure = {EConnectFailure::Refusal, StatusText::kOnvifNotAuthorized};
    return EAnswer::Failed;
  }
  if (faulted) return EAnswer::Fault;
  failure = {EConnectFailure::Refusal, OnvifText(reply.statusLine)};
  return EAnswer::Failed;
}

bool COnvifClient::ReadClock(COnvifFailure& failure) {
  std::string body;
  const EAnswer answer =
      Call(target_.deviceUrl, Element(OnvifNs::kDevice, "GetSystemDateAndTime"), false, body, failure);
  // Without a clock the token carries ours, which is right for most cameras:
  // only a camera that cannot be reached ends the lookup here.
  if (answer == EAnswer::Failed && failure.kind == EConnectFailure::Fault) return false;
  int64_t cameraUtc = 0;
  // A Fault, or an Ok answer that cannot be read, leaves the offset at 0 and the lookup goes on.
  if (answer == EAnswer::Ok && ReadSystemDateAndTime(body, cameraUtc)) {
    clockOffsetSeconds_ = cameraUtc - NowUtcSeconds();
    if (clockOffsetSeconds_ > kNotableOffsetSeconds || clockOffsetSeconds_ < -kNotableOffsetSeconds)
      DebugLog(ELogLevel::Info, "onvif", "the camera's clock is %lld s off ours", static_cast<long long>(clockOffsetSeconds_));
  }
  return true;
}

bool COnvifClient::FindMedia(COnvifServices& services, COnvifFailure& failure) {
  std::string body;
  EAnswer answer = Call(target_.deviceUrl, Element(OnvifNs::kDevice, "GetServices", {},
                                                   {Element(OnvifNs::kDevice, "IncludeCapability", "false")}),
                        true, body, failure);
  if (answer == EAnswer::Failed) return false;
  // unreadable is set only when GetServices answered Ok but ReadServices found no
  // GetServicesResponse; a failed read leaves services as they came in.
  bool unreadable = answer == EAnswer::Ok && !ReadServices(body, services);
  if (!services.media.empty() || !services.media2.empty()) return true;
  // Cameras older than GetServices know only GetCapabilities.
  answer = Call(target_.deviceUrl,
                Element(OnvifNs::kDevice, "GetCapabilities", {}, {Element(OnvifNs::kDevice, "Category", "Media")}),
                true, body, failure);
  if (answer == EAnswer::Failed) return false;
  // The bad-answer text needs both calls to have answered Ok yet be unreadable; a Fault to either
  // one gives kOnvifNoMedia. GetCapabilities fills only media, so the check below ignores media2.
  unreadable = answer == EAnswer::Ok && !ReadCapabilities(body, services) && unreadable;
  if (!services.media.empty()) return true;
  failure = {EConnectFailure::Refusal, unreadable ? StatusText::kOnvifBadAnswer : StatusText::kOnvifNoMedia};
  return false;
}

bool COnvifClient::LookUp(COnvifStream& stream, COnvifFailure& failure) {
  if (!ReadClock(failure)) return false;
  COnvifServices services;
  if (!FindMedia(services, failure)) return false;
  // Media (ver10) where the camera has it: every ONVIF camera's RTSP
  // answers there alike; Media2 only for those without.
  const bool media2 = services.media.empty();
  const char* ns = media2 ? OnvifNs::kMedia2 : OnvifNs::kMedia;
  const std::string& service = media2 ? services.media2 : services.media;

  std::string body;
  std::vector<CMediaProfile> profiles;
  EAnswer answer = Call(service, Element(ns, "GetProfiles"), true, body, failure);
  if (answer == EAnswer::Failed) return false;
  // A Fault to GetProfiles reads as no profile, and an Ok body that ReadProfiles cannot read as a
  // bad answer; a readable but empty list goes on to SelectProfile, which returns null for it.
  if (answer != EAnswer::Ok || !ReadProfiles(body, profiles)) {
    failure = {EConnectFailure::Refusal, answer == EAnswer::Ok ? StatusText::kOnvifBadAnswer : StatusText::kOnvifNoProfile};
    return false;
  }
  const CMediaProfile* profile = SelectProfile(profiles, target_.profile);
  if (profile == nullptr) {
    failure = {EConnectFailure::Refusal, StatusText::kOnvifNoProfile};
    // The selector is quoted only when there were profiles to choose from; it is a profile
    // selector, not a credential.
    if (!profiles.empty()) failure.reason += " \"" + target_.profile + "\"";
    return false;
  }

  CSoapElement request = Element(ns, "GetStreamUri");
  // Media2 takes the protocol alone; Media (ver10) wants a StreamSetup with stream type and
  // transport in the schema namespace.
  if (media2) {
    request.children.push_back(Element(ns, "Protocol", "RTSP"));
  } else {
    request.children.push_back(Element(ns, "StreamSetup", {},
                                       {Element(OnvifNs::kSchema, "Stream", "RTP-Unicast"),
                                        Element(OnvifNs::kSchema, "Transport", {},
                                                {Element(OnvifNs::kSchema, "Protocol", "RTSP")})}));
  }
  request.children.push_back(Element(ns, "ProfileToken", profile->token));
  answer = Call(service, request, true, body, failure);
  if (answer == EAnswer::Failed) return false;
  std::string uri;
  // A Fault, an answer without a Uri, or a URI that IsRtspUrl rejects all end as no stream.
  if (answer != EAnswer::Ok || !ReadStreamUri(body, uri) || !IsRtspUrl(uri)) {
    failure = {EConnectFailure::Refusal, StatusText::kOnvifNoStream};
    return false;
  }
  // stream is written only here, after every step has succeeded, so a failed lookup leaves it
  // untouched.
  stream.uri = std::move(uri);
  stream.profileToken = profile->token;
  stream.profileName = profile->name;
  stream.media2 = media2;
  stream.clockOffsetSeconds = clockOffsetSeconds_;
  return true;
}
