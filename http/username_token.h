#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The WS-Security UsernameToken an ONVIF camera checks on every call but the
// clock query: the password never travels, only the base64 of SHA-1 over
// nonce, creation time and password. The creation time must lie within the
// camera's window of its own clock, so it is written on the camera's clock.
//
// Holds no password. Any thread.
struct CUsernameToken {
  std::string username;
  std::string passwordDigest;  // base64
  std::string nonce;           // base64 of the raw nonce
  std::string created;         // "2024-05-01T12:00:00Z"

  // A fresh token: 16 random nonce bytes, created at cameraUtcSeconds.
  static CUsernameToken Make(std::string_view user, std::string_view password, int64_t cameraUtcSeconds);
  // The same with a given nonce (tests and the known answers of the standard).
  static CUsernameToken Make(std::string_view user, std::string_view password, int64_t cameraUtcSeconds,
                             std::string_view rawNonce);
};

// base64(SHA-1(rawNonce + created + password)).
std::string PasswordDigest(std::string_view rawNonce, std::string_view created, std::string_view password);
// Seconds since 1970 as xsd:dateTime in UTC, e.g. "2024-05-01T12:00:00Z".
std::string UtcDateTimeText(int64_t utcSeconds);
