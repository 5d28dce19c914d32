#pragma once
#include <gio/gio.h>

#include <string_view>

// The CA store a TLS connection checks its peer against, for the HTTP and
// RTSP receivers alike:
// - pin set: a store that trusts nothing, so that every certificate comes to
//   "accept-certificate" (CCertificateTrust), where only the pinned one passes;
// - else TAVREL_CA_FILE, when set: exactly the CAs in that PEM file (a private
//   CA); a file that cannot be read trusts nothing, and the log says why;
// - else the system's store (GIO's default database).
// Any thread. Returns a new reference (g_object_unref it), or null when GIO
// has no TLS backend (glib-networking missing), when no TLS works at all.
GTlsDatabase* CreateTrustDatabase(std::string_view pin);

// The environment variable naming a private CA file.
inline constexpr const char* kCaFileVariable = "TAVREL_CA_FILE";
