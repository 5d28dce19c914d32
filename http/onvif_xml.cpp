/*
 * Reads the SOAP answers of an ONVIF camera, and WS-Discovery probe matches, with libxml2. Each
 * reader parses its bytes through ParseDocument, finds the envelope and body, picks its answer
 * element by namespace URI and local name, and copies the wanted texts into plain structs, so no
 * xmlNode outlives the call. Child, Text and the other helpers accept null and return null or
 * empty, so a missing element anywhere in a chain yields empty text. Namespaces are matched by
 * URI, never by the prefix a camera chose.
 */
#include "http/onvif_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "platform/ascii_text.h"

namespace {
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kDiscovery2005 = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kDiscovery2009 = "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01";
constexpr const char* kAnyNs = nullptr;

using CXmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// SOAP forbids a document type declaration, and without one no entity can
// be declared: refusing it up front keeps entity expansion out altogether.
// The bytes are read as UTF-8 whatever they claim, so the check cannot be
// dodged by another encoding.
CXmlDoc ParseDocument(std::string_view xml) {
  // call_once runs libxml2's global setup a single time, even when several threads parse at once.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  if (xml.empty() || xml.size() > kMaxSoapDocumentBytes || xml.find("<!DOCTYPE") != std::string_view::npos)
    return CXmlDoc(nullptr, &xmlFreeDoc);
  // NONET keeps any external reference off the network; NOCDATA merges CDATA sections into plain
  // text, so Text sees one string.
  CXmlDoc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA),
              &xmlFreeDoc);
  // A document that parsed with an internal subset is dropped all the same, covering any
  // declaration the byte search did not see.
  if (doc && doc->intSubset != nullptr) doc.reset();
  return doc;
}

bool InNamespace(const xmlNode* node, const char* ns) {
  // kAnyNs matches an element in any namespace, unqualified ones included.
  if (ns == kAnyNs) return true;
  return node->ns != nullptr && node->ns->href != nullptr && std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

bool Is(const xmlNode* node, const char* ns, const char* name) {
  // Only element nodes match; text and comment siblings between elements are skipped.
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0 &&
         InNamespace(node, ns);
}

const xmlNode* Child(const xmlNode* parent, const char* ns, const char* name) {
  if (parent == nullptr) return nullptr;
  for (const xmlNode* n = parent->children; n != nullptr; n = n->next)
    if (Is(n, ns, name)) return n;
  return nullptr;
}

// The first child in either of two namespaces.
const xmlNode* Child(const xmlNode* parent, const char* ns1, const char* ns2, const char* name) {
  const xmlNode* found = Child(parent, ns1, name);
  return found != nullptr ? found : Child(parent, ns2, name);
}

std::vector<const xmlNode*> Children(const xmlNode* parent, const char* ns, const char* name) {
  std::vector<const xmlNode*> found;
  if (parent == nullptr) return found;
  for (const xmlNode* n = parent->children; n != nullptr; n = n->next)
    if (Is(n, ns, name)) found.push_back(n);
  return found;
}

std::string Text(const xmlNode* node) {
  if (node == nullptr) return {};
  // xmlNodeGetContent joins the text of all descendants; the result is trimmed of ASCII
  // whitespace.
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(TrimAscii(reinterpret_cast<const char*>(content)));
  xmlFree(content);
  return text;
}

std::string Attribute(const xmlNode* node, const char* name) {
  // xmlGetNoNsProp reads only an attribute without a namespace, such as token on a profile.
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string text(TrimAscii(reinterpret_cast<const char*>(value)));
  xmlFree(value);
  return text;
}

// A SOAP 1.2 envelope, or a 1.1 one from an older camera; its namespace
// also names its Header, Body and Fault parts.
const xmlNode* Envelope(const xmlDoc* doc, const char*& soapNs) {
  const xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) return nullptr;
  for (const char* ns : {kSoap12, kSoap11}) {
    if (Is(root, ns, "Envelope")) {
      // soapNs is set to one of the two constants themselves, which lets ReadFault compare the
      // pointer with kSoap12.
      soapNs = ns;
      return root;
    }
  }
  return nullptr;
}

const xmlNode* Body(const xmlDoc* doc) {
  const char* soapNs = nullptr;
  const xmlNode* envelope = Envelope(doc, soapNs);
  return envelope ? Child(envelope, soapNs, "Body") : nullptr;
}

// The answer element in the body: e.g. GetProfilesResponse of Media or Media2.
const xmlNode* Answer(const xmlDoc* doc, std::initializer_list<const char*> namespaces, const char* name) {
  const xmlNode* body = Body(doc);
  // The first listed namespace that holds the answer wins; a missing body gives null, because
  // Child accepts a null parent.
  for (const char* ns : namespaces)
    if (const xmlNode* found = Child(body, ns, name)) return found;
  return nullptr;
}

bool ReadNumber(const xmlNode* parent, const char* name, int low, int high, int& value) {
  const std::string text = Text(Child(parent, kAnyNs, name));
  // The whole trimmed text must be a decimal int in range: empty text, "12a" or "+5" fail, and so
  // does a missing element.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Counting years from March puts the leap day last. Example 1970-01-01: year becomes 1969, era
  // 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 × 146097 + 135080 − 719468 = 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool ReadDateTime(const xmlNode* dateTime, int64_t& seconds) {
  const xmlNode* date = Child(dateTime, kAnyNs, "Date");
  const xmlNode* time = Child(dateTime, kAnyNs, "Time");
  int year, month, day, hour, minute, second;
  if (!ReadNumber(date, "Year", 1970, 9999, year) || !ReadNumber(date, "Month", 1, 12, month) ||
      !ReadNumber(date, "Day", 1, 31, day) || !ReadNumber(time, "Hour", 0, 23, hour) ||
      !ReadNumber(time, "Minute", 0, 59, minute) || !ReadNumber(time, "Second", 0, 60, second)) {
    return false;
  }
  // Example: 1970-01-02 00:00:01 gives 1 × 86400 + 1 = 86401.
  seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  constexpr std::string_view kSpace = " \t\r\n";
  size_t at = 0;
  // Runs of space, tab, CR and LF separate the words. At the last word find_first_of gives npos,
  // so substr takes the rest and the loop ends: "a  b\n" gives "a" and "b".
  while ((at = text.find_first_not_of(kSpace, at)) != std::string_view::npos) {
    const size_t end = text.find_first_of(kSpace, at);
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// "ter:NotAuthorized" -> "NotAuthorized": the prefix is the camera's own.
std::string LocalPart(const std::string& qname) {
  // Only the part after the last colon is kept; a name without a colon is returned whole.
  const size_t colon = qname.rfind(':');
  return colon == std::string::npos ? qname : qname.substr(colon + 1);
}
}  // namespace

bool CSoapFault::NotAuthorized() const {
  // Either the code or the innermost subcode may carry a security failure; both are compared by
  // local name only.
  for (const std::string& name : {code, subcode}) {
    if (name == "NotAuthorized" || name == "FailedAuthentication" || name == "InvalidSecurityToken" ||
        name == "FailedCheck" || name == "SecurityTokenUnavailable") {
      return true;
    }
  }
  return false;
}

bool ReadSystemDateAndTime(std::string_view xml, int64_t& utcSeconds) {
  const CXmlDoc doc = ParseDocument(xml);
  const xmlNode* answer = Answer(doc.get(), {OnvifNs::kDevice}, "GetSystemDateAndTimeResponse");
  const xmlNode* time = Child(answer, kAnyNs, "SystemDateAndTime");
  // The UTC clock is preferred; LocalDateTime is read, with the same arithmetic, only when the UTC
  // one is missing or out of range.
  return ReadDateTime(Child(time, kAnyNs, "UTCDateTime"), utcSeconds) ||
         ReadDateTime(Child(time, kAnyNs, "LocalDateTime"), utcSeconds);
}

bool ReadServices(std::string_view xml, COnvifServices& services) {
  const CXmlDoc doc = ParseDocument(xml);
  const xmlNode* answer = Answer(doc.get(), {OnvifNs::kDevice}, "GetServicesResponse");
  if (answer == nullptr) return false;
  COnvifServices found;
  // The first address given for each namespace is kept; an answer without a matching Service still
  // succeeds, with both addresses empty.
  for (const xmlNode* service : Children(answer, kAnyNs, "Service")) {
    const std::string ns = Text(Child(service, kAnyNs, "Namespace"));
    std::string address = Text(Child(service, kAnyNs, "XAddr"));
    if (ns == OnvifNs::kMedia && found.media.empty()) found.media = std::move(address);
    if (ns == OnvifNs::kMedia2 && found.media2.empty()) found.media2 = std::move(address);
  }
  // services is replaced only on success, so a failed read leaves the caller's struct as it was.
  services = std::move(found);
  return true;
}

bool ReadCapabilities(std::string_view xml, COnvifServices& services) {
  const CXmlDoc doc = ParseDocument(xml);
  const xmlNode* answer = Answer(doc.get(), {OnvifNs::kDevice}, "GetCapabilitiesResponse");
  const xmlNode* capabilities = Child(answer, kAnyNs, "Capabilities");
  if (capabilities == nullptr) return false;
  services = COnvifServices{};
  // Only Media is read; media2 stays empty after the reset.
  services.media = Text(Child(Child(capabilities, kAnyNs, "Media"), kAnyNs, "XAddr"));
  return true;
}

bool ReadProfiles(std::string_view xml, std::vector<CMediaProfile>& profiles) {
  const CXmlDoc doc = ParseDocument(xml);
  const xmlNode* answer = Answer(doc.get(), {OnvifNs::kMedia, OnvifNs::kMedia2}, "GetProfilesResponse");
  if (answer == nullptr) return false;
  // A readable answer with no Profiles, or none with a token, succeeds with an empty list.
  profiles.clear();
  for (const xmlNode* profile : Children(answer, kAnyNs, "Profiles")) {
    CMediaProfile p;
    p.token = Attribute(profile, "token");
    // Name is looked for in the schema namespace first, then in Media2's.
    p.name = Text(Child(profile, OnvifNs::kSchema, OnvifNs::kMedia2, "Name"));
    // A profile without a token cannot be asked for its stream.
    if (!p.token.empty()) profiles.push_back(std::move(p));
  }
  return true;
}

bool ReadStreamUri(std::string_view xml, std::string& uri) {
  const CXmlDoc doc = ParseDocument(xml);
  const xmlNode* answer = Answer(doc.get(), {OnvifNs::kMedia, OnvifNs::kMedia2}, "GetStreamUriResponse");
  // Media: MediaUri/Uri; Media2: Uri straight in the answer.
  const xmlNode* media = Child(answer, kAnyNs, "MediaUri");
  std::string found = Text(Child(media != nullptr ? media : answer, kAnyNs, "Uri"));
  if (found.empty()) return false;
  uri = std::move(found);
  return true;
}

bool ReadFault(std::string_view xml, CSoapFault& fault) {
  const CXmlDoc doc = ParseDocument(xml);
  const char* soapNs = nullptr;
  const xmlNode* envelope = Envelope(doc.get(), soapNs);
  const xmlNode* found = Child(Child(envelope, soapNs, "Body"), soapNs, "Fault");
  if (found == nullptr) return false;
  CSoapFault out;
  if (soapNs == kSoap12) {
    const xmlNode* code = Child(found, soapNs, "Code");
    out.code = LocalPart(Text(Child(code, soapNs, "Value")));
    // The innermost subcode is the most precise.
    for (const xmlNode* sub = Child(code, soapNs, "Subcode"); sub != nullptr; sub = Child(sub, soapNs, "Subcode"))
      out.subcode = LocalPart(Text(Child(sub, soapNs, "Value")));
    out.reason = Text(Child(Child(found, soapNs, "Reason"), soapNs, "Text"));
  } else {
    // SOAP 1.1 leaves its fault parts unqualified.
    out.code = LocalPart(Text(Child(found, kAnyNs, "faultcode")));
    out.reason = Text(Child(found, kAnyNs, "faultstring"));
  }
  fault = std::move(out);
  return true;
}

bool ReadProbeMatches(std::string_view xml, std::vector<CProbeMatch>& matches, std::string& relatesTo) {
  const CXmlDoc doc = ParseDocument(xml);
  const char* soapNs = nullptr;
  const xmlNode* envelope = Envelope(doc.get(), soapNs);
  const xmlNode* body = Child(envelope, soapNs, "Body");
  const xmlNode* answer = Child(body, kDiscovery2005, kDiscovery2009, "ProbeMatches");
  if (answer == nullptr) return false;
  // The children of ProbeMatches are matched in the namespace the answer itself used, so a 2005
  // answer is never read with 2009 names.
  const char* ns = reinterpret_cast<const char*>(answer->ns->href);
  matches.clear();
  for (const xmlNode* match : Children(answer, ns, "ProbeMatch")) {
    CProbeMatch m;
    m.endpoint = Text(Child(Child(match, kAnyNs, "EndpointReference"), kAnyNs, "Address"));
    // Without an endpoint reference an answer cannot be told from another.
    if (m.endpoint.empty()) continue;
    m.types = Words(Text(Child(match, ns, "Types")));
    m.scopes = Words(Text(Child(match, ns, "Scopes")));
    m.xaddrs = Words(Text(Child(match, ns, "XAddrs")));
    const std::string version = Text(Child(match, ns, "MetadataVersion"));
    // A missing or unreadable MetadataVersion leaves m.metadataVersion unchanged, since
    // std::from_chars writes nothing on failure.
    std::from_chars(version.data(), version.data() + version.size(), m.metadataVersion);
    matches.push_back(std::move(m));
  }
  // RelatesTo is read from the header in any namespace and is empty when absent.
  relatesTo = Text(Child(Child(envelope, soapNs, "Header"), kAnyNs, "RelatesTo"));
  return true;
}
