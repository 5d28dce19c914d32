#pragma once
#include <string>
#include <utility>
#include <vector>

#include "http/username_token.h"

// One element of a SOAP request: a name in a namespace, with text or with
// children.
struct CSoapElement {
  std::string ns;
  std::string name;
  std::string text;
  std::vector<CSoapElement> children;
  // Prefixes declared on the element, for texts that are qualified names
  // ("dn:NetworkVideoTransmitter"): {prefix, namespace}.
  std::vector<std::pair<std::string, std::string>> prefixes;
};

// The SOAP 1.2 envelope of one message, as UTF-8 text: the element in its
// Body; in its Header the given elements, and a WS-Security header with the
// token when one is given. Written by libxml2, so every text (a user name,
// a profile token) is escaped. Any thread.
std::string SoapEnvelope(const CSoapElement& request, const CUsernameToken* token,
                         const std::vector<CSoapElement>& headers = {});
