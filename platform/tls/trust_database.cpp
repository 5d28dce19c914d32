#include "platform/tls/trust_database.h"

#include <cstdlib>

#include "platform/debug_log.h"

namespace {
// A store without anchors. GIO calls "accept-certificate" only for a
// certificate its store does not vouch for, and a connection always gets the
// default store unless given another: this one makes the pin the only judge.
struct TavrelNoAnchorDatabase {
  GTlsDatabase parent;
};
struct TavrelNoAnchorDatabaseClass {
  GTlsDatabaseClass parent;
};
G_DEFINE_TYPE(TavrelNoAnchorDatabase, tavrel_no_anchor_database, G_TYPE_TLS_DATABASE)

GTlsCertificateFlags NoAnchorVerifyChain(GTlsDatabase*, GTlsCertificate* chain, const gchar*,
                                         GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                         GCancellable*, GError**) {
  // Dates and host name still reported, for the log.
  const GTlsCertificateFlags own = g_tls_certificate_verify(chain, identity, nullptr);
  return static_cast<GTlsCertificateFlags>(own | G_TLS_CERTIFICATE_UNKNOWN_CA);
}

void tavrel_no_anchor_database_class_init(TavrelNoAnchorDatabaseClass* type) {
  G_TLS_DATABASE_CLASS(type)->verify_chain = NoAnchorVerifyChain;
}

void tavrel_no_anchor_database_init(TavrelNoAnchorDatabase*) {}

GTlsDatabase* NoAnchorDatabase() {
  return G_TLS_DATABASE(g_object_new(tavrel_no_anchor_database_get_type(), nullptr));
}
}  // namespace

GTlsDatabase* CreateTrustDatabase(std::string_view pin) {
  GTlsBackend* backend = g_tls_backend_get_default();
  if (backend == nullptr || !g_tls_backend_supports_tls(backend)) {
    DebugLog(ELogLevel::Error, "tls", "GIO has no TLS backend (is glib-networking installed?)");
    return nullptr;
  }
  if (!pin.empty()) return NoAnchorDatabase();

  const char* caFile = std::getenv(kCaFileVariable);
  if (caFile == nullptr || *caFile == '\0') return g_tls_backend_get_default_database(backend);

  GError* error = nullptr;
  GTlsDatabase* file = g_tls_file_database_new(caFile, &error);
  if (file != nullptr) return file;
  // A file path is no secret; the log says which file failed.
  DebugLog(ELogLevel::Error, "tls", "%s=%s cannot be read (%s): no certificate is trusted", kCaFileVariable, caFile,
           error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  return NoAnchorDatabase();
}
