// What goes to the camera: the WS-Security token (its digest checked
// against the standard's recipe computed elsewhere), its time on the
// camera's clock, and envelopes whose texts reach the camera intact.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>

#include "http/soap_envelope.h"
#include "http/username_token.h"
#include "http/ws_discovery.h"

namespace {
std::string Text(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

// The first element below parent with this local name, checked to be in ns.
const xmlNode* Find(const xmlNode* parent, const char* ns, const char* name) {
  for (const xmlNode* n = parent ? parent->children : nullptr; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), name) != 0) continue;
    EXPECT_TRUE(n->ns && std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0) << name;
    return n;
  }
  ADD_FAILURE() << "no " << name;
  return nullptr;
}

constexpr const char* kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kWsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kWsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kMedia = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* kSchema = "http://www.onvif.org/ver10/schema";
}  // namespace

TEST(UsernameToken, DigestAndTimeAsTheCameraChecksThem) {
  // Expected values from Python's hashlib and base64 over the same inputs.
  const std::string nonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const CUsernameToken token = CUsernameToken::Make("viewer", "s3cret:@/x", 1714564800, nonce);
  EXPECT_EQ(token.username, "viewer");
  EXPECT_EQ(token.created, "2024-05-01T12:00:00Z");
  EXPECT_EQ(token.nonce, "AAECAwQFBgcICQoLDA0ODw==");
  EXPECT_EQ(token.passwordDigest, "int2Ih1BBdW4v/0rvb48RUTkO3Y=");

  for (const auto& [seconds, text] : std::vector<std::pair<int64_t, std::string>>{
           {0, "1970-01-01T00:00:00Z"},
           {946684799, "1999-12-31T23:59:59Z"},
           {951782400, "2000-02-29T00:00:00Z"},
           {4107456000, "2100-02-28T00:00:00Z"},
           {1714564800 + 3 * 3600 + 61, "2024-05-01T15:01:01Z"}}) {
    EXPECT_EQ(UtcDateTimeText(seconds), text);
  }

  // Every token is new: a camera refuses a nonce it has seen.
  const CUsernameToken a = CUsernameToken::Make("viewer", "pw", 1714564800);
  const CUsernameToken b = CUsernameToken::Make("viewer", "pw", 1714564800);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.passwordDigest, b.passwordDigest);
  EXPECT_EQ(a.nonce.size(), 24u);  // 16 bytes
}

TEST(SoapEnvelope, TokenAndNestedRequestReachTheCameraIntact) {
  const CUsernameToken token = CUsernameToken::Make("a<b&c\"d", "pw", 1714564800);
  const CSoapElement request{kMedia,
                             "GetStreamUri",
                             {},
                             {{kMedia,
                               "StreamSetup",
                               {},
                               {{kSchema, "Stream", "RTP-Unicast", {}, {}},
                                {kSchema, "Transport", {}, {{kSchema, "Protocol", "RTSP", {}, {}}}, {}}},
                               {}},
                              {kMedia, "ProfileToken", "Main]]>&<", {}, {}}},
                             {}};
  const std::string text = SoapEnvelope(request, &token);
  EXPECT_EQ(text.find("pw"), std::string::npos);
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << text;
  const xmlNode* envelope = xmlDocGetRootElement(doc);
  ASSERT_STREQ(reinterpret_cast<const char*>(envelope->name), "Envelope");
  const xmlNode* security = Find(Find(envelope, kSoap, "Header"), kWsse, "Security");
  xmlChar* must = xmlGetNsProp(security, reinterpret_cast<const xmlChar*>("mustUnderstand"),
                               reinterpret_cast<const xmlChar*>(kSoap));
  EXPECT_STREQ(reinterpret_cast<const char*>(must), "1");
  xmlFree(must);
  const xmlNode* usernameToken = Find(security, kWsse, "UsernameToken");
  EXPECT_EQ(Text(Find(usernameToken, kWsse, "Username")), "a<b&c\"d");
  const xmlNode* password = Find(usernameToken, kWsse, "Password");
  EXPECT_EQ(Text(password), token.passwordDigest);
  xmlChar* type = xmlGetProp(password, reinterpret_cast<const xmlChar*>("Type"));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(type)).ends_with("#PasswordDigest"));
  xmlFree(type);
  EXPECT_EQ(Text(Find(usernameToken, kWsse, "Nonce")), token.nonce);
  EXPECT_EQ(Text(Find(usernameToken, kWsu, "Created")), "2024-05-01T12:00:00Z");

  const xmlNode* call = Find(Find(envelope, kSoap, "Body"), kMedia, "GetStreamUri");
  const xmlNode* setup = Find(call, kMedia, "StreamSetup");
  EXPECT_EQ(Text(Find(setup, kSchema, "Stream")), "RTP-Unicast");
  EXPECT_EQ(Text(Find(Find(setup, kSchema, "Transport"), kSchema, "Protocol")), "RTSP");
  EXPECT_EQ(Text(Find(call, kMedia, "ProfileToken")), "Main]]>&<");
  xmlFreeDoc(doc);

  // Without a token: no header at all (the clock query).
  const std::string plain = SoapEnvelope({kMedia, "GetProfiles", {}, {}, {}}, nullptr);
  EXPECT_EQ(plain.find("Header"), std::string::npos);
  EXPECT_NE(plain.find("GetProfiles"), std::string::npos);
}

TEST(SoapEnvelope, ProbeDeclaresThePrefixOfItsType) {
  const std::string probe = ProbeMessage("uuid:1234");
  xmlDoc* doc = xmlReadMemory(probe.data(), static_cast<int>(probe.size()), nullptr, nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << probe;
  const xmlNode* envelope = xmlDocGetRootElement(doc);
  const xmlNode* header = Find(envelope, kSoap, "Header");
  EXPECT_EQ(Text(Find(header, "http://schemas.xmlsoap.org/ws/2004/08/addressing", "MessageID")), "uuid:1234");
  const xmlNode* types = Find(Find(Find(envelope, kSoap, "Body"), "http://schemas.xmlsoap.org/ws/2005/04/discovery",
                                   "Probe"),
                              "http://schemas.xmlsoap.org/ws/2005/04/discovery", "Types");
  EXPECT_EQ(Text(types), "dn:NetworkVideoTransmitter");
  const xmlNs* dn = xmlSearchNs(doc, const_cast<xmlNode*>(types), reinterpret_cast<const xmlChar*>("dn"));
  ASSERT_NE(dn, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(dn->href), "http://www.onvif.org/ver10/network/wsdl");
  xmlFreeDoc(doc);
}
