/*
 * Reads one Digest challenge from a camera into a CDigestAuth and builds the Authorization value
 * that answers it. Read checks a parsed challenge and turns down any it cannot answer. Choose runs
 * Read over every challenge of a header and keeps one. Authorization fills a CDigestInput from the
 * stored fields and the caller's credentials, then Response computes the hash chain as lowercase
 * hex through GLib's checksums.
 */
#include "http/digest_auth.h"

#include <glib.h>

#include <memory>

#include "platform/ascii_text.h"

namespace {
struct CAlgorithm {
  const char* name;
  EDigestHash hash;
  bool session;
};
// Matched without letter case; the camera's own spelling is stored in algorithm_ and echoed back.
constexpr CAlgorithm kAlgorithms[] = {
    {"MD5", EDigestHash::Md5, false},
    {"MD5-sess", EDigestHash::Md5, true},
    {"SHA-256", EDigestHash::Sha256, false},
    {"SHA-256-sess", EDigestHash::Sha256, true},
};

std::string Hex(EDigestHash hash, const std::string& text) {
  const std::unique_ptr<gchar, decltype(&g_free)> hex(
      g_compute_checksum_for_string(hash == EDigestHash::Sha256 ? G_CHECKSUM_SHA256 : G_CHECKSUM_MD5, text.data(),
                                    static_cast<gssize>(text.size())),
      &g_free);
  // If GLib returns null, the result is empty, and so is the response hash built on it.
  return hex ? std::string(hex.get()) : std::string();
}

// Echoed inside a quoted string: a control character there (a line end
// above all) would break the request.
bool Quotable(std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Tab is allowed; every other byte below 0x20, and DEL, is refused.
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Items are split at commas, trimmed and compared without case: "auth-int, Auth" has "auth", but
// "auth-int" alone does not.
bool ListHas(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (EqualsNoCase(TrimAscii(list.substr(0, comma)), item)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Eight lowercase hex digits plus the terminator, e.g. 1 gives "00000001", the form nc takes.
std::string NonceCountText(uint32_t n) {
  char text[9];
  g_snprintf(text, sizeof text, "%08x", n);
  return text;
}
}  // namespace

bool CDigestAuth::Read(const CAuthChallenge& challenge, CDigestAuth& digest) {
  if (!EqualsNoCase(challenge.scheme, "Digest")) return false;
  const std::string* nonce = challenge.Param("nonce");
  if (nonce == nullptr || nonce->empty()) return false;
  // Reset to a default-constructed value, so nothing from an earlier challenge read into the same
  // object remains.
  digest = CDigestAuth();
  digest.nonce_ = *nonce;
  if (const std::string* realm = challenge.Param("realm")) digest.realm_ = *realm;
  if (const std::string* opaque = challenge.Param("opaque")) {
    digest.opaque_ = *opaque;
    digest.hasOpaque_ = true;
  }
  if (const std::string* algorithm = challenge.Param("algorithm")) {
    const CAlgorithm* known = nullptr;
    for (const auto& a : kAlgorithms)
      if (EqualsNoCase(*algorithm, a.name)) known = &a;
    if (known == nullptr) return false;  // SHA-512-256, or a name we do not know
    digest.hash_ = known->hash;
    digest.session_ = known->session;
    digest.algorithm_ = *algorithm;
  }
  if (const std::string* qop = challenge.Param("qop")) {
    // A camera that offers only "auth-int" wants what this client does not speak.
    if (!ListHas(*qop, "auth")) return false;
    digest.qopAuth_ = true;
  }
  // "-sess" hashes the cnonce, which only a qop answer carries.
  if (digest.session_ && !digest.qopAuth_) return false;
  // True only for "true" in any letter case; any other value gives false.
  if (const std::string* stale = challenge.Param("stale")) digest.stale_ = EqualsNoCase(*stale, "true");
  // A false result here leaves digest filled in; Choose discards it all the same.
  return Quotable(digest.realm_) && Quotable(digest.nonce_) && Quotable(digest.opaque_);
}

bool CDigestAuth::Choose(const std::vector<CAuthChallenge>& challenges, CDigestAuth& chosen) {
  bool found = false;
  for (const auto& challenge : challenges) {
    CDigestAuth digest;
    if (!Read(challenge, digest)) continue;
    // The first usable challenge wins unless a later SHA-256 one replaces a non-SHA-256 choice:
    // MD5 then SHA-256 picks SHA-256, while SHA-256 then MD5, or MD5 then MD5, keeps the first.
    if (!found || (digest.hash_ == EDigestHash::Sha256 && chosen.hash_ != EDigestHash::Sha256)) {
      chosen = std::move(digest);
      found = true;
    }
  }
  return found;
}

std::string CDigestAuth::Response(const CDigestInput& in) {
  const auto H = [&](const std::string& text) { return Hex(in.hash, text); };
  const std::string nonce(in.nonce), cnonce(in.cnonce);
  // For a -sess hash, HA1 takes sessionCnonce when it is given, so the session key can stay the
  // same while each request's cnonce changes.
  const std::string sessionCnonce(in.sessionCnonce.empty() ? in.cnonce : in.sessionCnonce);
  std::string ha1 = H(std::string(in.user) + ":" + std::string(in.realm) + ":" + std::string(in.password));
  if (in.session) ha1 = H(ha1 + ":" + nonce + ":" + sessionCnonce);
  const std::string ha2 = H(std::string(in.method) + ":" + std::string(in.uri));
  // With no qop, the response is H(HA1:nonce:HA2); with qop, nc, cnonce and qop are placed between
  // nonce and HA2.
  if (in.qop.empty()) return H(ha1 + ":" + nonce + ":" + ha2);
  return H(ha1 + ":" + nonce + ":" + NonceCountText(in.nonceCount) + ":" + cnonce + ":" + std::string(in.qop) + ":" +
           ha2);
}

std::string CDigestAuth::Authorization(std::string_view user, std::string_view password, std::string_view method,
                                       std::string_view uri, uint32_t nonceCount, std::string_view cnonce,
                                       std::string_view sessionCnonce) const {
  // Returns an empty string if the user, uri or cnonce holds a control character. The password is
  // never written into the header, so it goes unchecked.
  if (!Quotable(user) || !Quotable(uri) || !Quotable(cnonce)) return {};
  CDigestInput in;
  in.hash = hash_;
  in.session = session_;
  in.user = user;
  in.realm = realm_;
  in.password = password;
  in.method = method;
  in.uri = uri;
  in.nonce = nonce_;
  in.qop = qopAuth_ ? "auth" : "";
  in.nonceCount = nonceCount;
  in.cnonce = cnonce;
  in.sessionCnonce = sessionCnonce;

  std::string value = "Digest username=" + Quoted(user) + ", realm=" + Quoted(realm_) + ", nonce=" + Quoted(nonce_) +
                      ", uri=" + Quoted(uri);
  // The algorithm is echoed only when the camera named one: some small
  // servers refuse an answer that names the default.
  if (!algorithm_.empty()) value += ", algorithm=" + algorithm_;
  value += ", response=\"" + Response(in) + "\"";
  if (hasOpaque_) value += ", opaque=" + Quoted(opaque_);
  // qop and nc go out unquoted; cnonce is quoted.
  if (qopAuth_) value += ", qop=auth, nc=" + NonceCountText(nonceCount) + ", cnonce=" + Quoted(cnonce);
  return value;
}
