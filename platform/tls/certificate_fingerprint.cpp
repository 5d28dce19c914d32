/*
 * Hashes the certificate's DER bytes, read from its "certificate" property, with GLib's SHA-256
 * checksum, which comes out as lower-case hex. Both the byte array and the digest string are
 * released before returning.
 */
#include "platform/tls/certificate_fingerprint.h"

std::string CertificateFingerprint(GTlsCertificate* certificate) {
  if (certificate == nullptr) return {};
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (der == nullptr) return {};
  gchar* digits = g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len);
  g_byte_array_unref(der);
  std::string fingerprint = digits != nullptr ? digits : "";
  g_free(digits);
  return fingerprint;
}
