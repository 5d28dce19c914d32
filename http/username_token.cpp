/*
 * Builds the WS-Security UsernameToken fields from three inputs: a raw nonce (random or given), a
 * creation time made from a count of UTC seconds, and a digest of both with the password. Make
 * fills created before it computes the digest, because the digest hashes that exact text, so the
 * time sent always matches the time hashed. The nonce and the digest both go out as base64.
 */
#include "http/username_token.h"

#include <glib.h>

#include <cstdio>

namespace {
// Four 32-bit random words fill the nonce, so the loop in Make needs this to stay a multiple of 4.
constexpr size_t kNonceBytes = 16;

std::string Base64(const void* bytes, size_t size) {
  gchar* text = g_base64_encode(static_cast<const guchar*>(bytes), size);
  std::string out(text);
  g_free(text);
  return out;
}

// The proleptic Gregorian date of a day count since 1970-01-01.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  // Shifts the count so that day 0 is 1 March of year 0; a year that starts in March puts the leap
  // day at its end. 146097 is the number of days in one 400-year Gregorian era. Traced for 0
  // (1970-01-01): days becomes 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
  // monthIndex 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}
}  // namespace

std::string PasswordDigest(std::string_view rawNonce, std::string_view created, std::string_view password) {
  GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(rawNonce.data()), static_cast<gssize>(rawNonce.size()));
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(created.data()), static_cast<gssize>(created.size()));
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(password.data()), static_cast<gssize>(password.size()));
  guint8 digest[20];
  gsize length = sizeof digest;
  g_checksum_get_digest(sha1, digest, &length);
  g_checksum_free(sha1);
  return Base64(digest, length);
}

std::string UtcDateTimeText(int64_t utcSeconds) {
  // Floor division, not truncation: -1 gives day -1 and secondOfDay 86399, which reads as
  // 1969-12-31T23:59:59Z rather than a negative time.
  const int64_t days = (utcSeconds >= 0 ? utcSeconds : utcSeconds - 86399) / 86400;
  const int64_t secondOfDay = utcSeconds - days * 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
                static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                static_cast<long long>(secondOfDay % 60));
  return text;
}

CUsernameToken CUsernameToken::Make(std::string_view user, std::string_view password, int64_t cameraUtcSeconds) {
  // GLib's generator seeds itself from the system's random source; the nonce
  // only has to be new each time, which also defeats replay on the camera.
  std::string nonce(kNonceBytes, '\0');
  for (size_t i = 0; i < kNonceBytes; i += 4) {
    const guint32 word = g_random_int();
    // Spreads each word, low byte first, into the next four bytes of the nonce.
    for (size_t j = 0; j < 4; ++j) nonce[i + j] = static_cast<char>(word >> (8 * j));
  }
  return Make(user, password, cameraUtcSeconds, nonce);
}

CUsernameToken CUsernameToken::Make(std::string_view user, std::string_view password, int64_t cameraUtcSeconds,
                                    std::string_view rawNonce) {
  CUsernameToken token;
  token.username = std::string(user);
  token.created = UtcDateTimeText(cameraUtcSeconds);
  token.nonce = Base64(rawNonce.data(), rawNonce.size());
  token.passwordDigest = PasswordDigest(rawNonce, token.created, password);
  return token;
}
