/*
 * Builds SOAP 1.2 request envelopes as a libxml2 tree and serialises them to UTF-8. SoapEnvelope
 * makes the s:Envelope root, an s:Header holding the caller's elements followed by a WS-Security
 * UsernameToken, and an s:Body holding the request. Every element is added through AddTree and
 * AddChild, so each carries its namespace as a default declaration. The tree is freed when
 * SoapEnvelope returns.
 */
#include "http/soap_envelope.h"

#include <libxml/tree.h>

#include <memory>

namespace {
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kSecurity = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kUtility = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kPasswordDigest =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char* kBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* X(const std::string& text) { return X(text.c_str()); }

// A child in ns, which it declares as its default namespace unless its
// parent's default already is ns.
xmlNode* AddChild(xmlNode* parent, const std::string& ns, const std::string& name, const std::string& text) {
  xmlNode* node = xmlNewChild(parent, nullptr, X(name), nullptr);
  const bool inherited = parent->ns != nullptr && parent->ns->prefix == nullptr && ns == reinterpret_cast<const char*>(parent->ns->href);
  xmlSetNs(node, inherited ? parent->ns : xmlNewNs(node, X(ns), nullptr));
  if (!text.empty()) xmlNodeAddContent(node, X(text));
  return node;
}

void AddTree(xmlNode* parent, const CSoapElement& element) {
  xmlNode* node = AddChild(parent, element.ns, element.name, element.text);
  // Extra prefixes are declared on the node itself before its children are added, so
  // qualified-name texts in it or below it resolve.
  for (const auto& [prefix, ns] : element.prefixes) xmlNewNs(node, X(ns), X(prefix));
  for (const CSoapElement& child : element.children) AddTree(node, child);
}

void AddSecurity(xmlNode* header, xmlNs* soap, const CUsernameToken& token) {
  xmlNode* security = AddChild(header, kSecurity, "Security", "");
  // The attribute takes the envelope's s prefix, giving s:mustUnderstand="1" on the Security
  // element.
  xmlSetNsProp(security, soap, X("mustUnderstand"), X("1"));
  xmlNode* usernameToken = AddChild(security, kSecurity, "UsernameToken", "");
  AddChild(usernameToken, kSecurity, "Username", token.username);
  xmlNewProp(AddChild(usernameToken, kSecurity, "Password", token.passwordDigest), X("Type"), X(kPasswordDigest));
  xmlNewProp(AddChild(usernameToken, kSecurity, "Nonce", token.nonce), X("EncodingType"), X(kBase64Binary));
  // Created is in the utility namespace, so it declares its own default xmlns instead of
  // inheriting the security one.
  AddChild(usernameToken, kUtility, "Created", token.created);
}
}  // namespace

std::string SoapEnvelope(const CSoapElement& request, const CUsernameToken* token,
                         const std::vector<CSoapElement>& headers) {
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(xmlNewDoc(X("1.0")), &xmlFreeDoc);
  xmlNode* envelope = xmlNewNode(nullptr, X("Envelope"));
  xmlDocSetRootElement(doc.get(), envelope);
  xmlNs* soap = xmlNewNs(envelope, X(kSoap12), X("s"));
  xmlSetNs(envelope, soap);
  // No Header element is written when there is neither a token nor a caller header. Caller headers
  // come before Security.
  if (token != nullptr || !headers.empty()) {
    xmlNode* header = xmlNewChild(envelope, soap, X("Header"), nullptr);
    for (const CSoapElement& element : headers) AddTree(header, element);
    if (token != nullptr) AddSecurity(header, soap, *token);
  }
  AddTree(xmlNewChild(envelope, soap, X("Body"), nullptr), request);

  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
  // When libxml2 hands back no text, the result is an empty string.
  std::string out(reinterpret_cast<const char*>(text), text ? static_cast<size_t>(size) : 0);
  xmlFree(text);
  return out;
}
