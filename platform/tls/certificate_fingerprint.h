#pragma once
#include <gio/gio.h>

#include <string>

// The SHA-256 of a certificate's DER bytes as 64 lower-case hexadecimal
// digits (the form NormalizeFingerprint keeps); empty for no certificate.
// Any thread; the certificate is only read.
std::string CertificateFingerprint(GTlsCertificate* certificate);
