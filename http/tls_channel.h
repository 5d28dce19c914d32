#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/tls/certificate_trust.h"

// TLS on one connected TCP socket, for an https:// camera: the handshake,
// judged by the certificate trust rule, then reads and writes through it.
// Works on a duplicate of the socket's descriptor, so the socket stays the
// caller's; a shutdown of the socket ends every operation here too.
//
// Threads: Handshake and Write on the owner's thread, Read on one receive
// thread at a time (GIO's TLS allows a read and a write at once), Cancel on
// any thread. Destroyed by the owner once no Read runs.
class CTlsChannel {
 public:
  // host: the server identity the certificate must name; pin: 64
  // lower-case hexadecimal digits, or empty (the CA store decides).
  CTlsChannel(std::string host, uint16_t port, std::string pin);
  ~CTlsChannel();
  CTlsChannel(const CTlsChannel&) = delete;
  CTlsChannel& operator=(const CTlsChannel&) = delete;

  struct CFailure {
    std::string reason;    // status text: a certificate's refusal, or "TLS handshake failed"
    bool refused = false;  // the certificate was refused (not a network fault)
  };
  // Handshake on the connected socket within timeoutMs; a stop request or
  // Cancel ends it early. Once.
  bool Handshake(int socket, uint32_t timeoutMs, std::stop_token stop, CFailure& failure);
  bool Write(const std::string& bytes);
  // Bytes read (> 0), 0 when the camera closed, -1 on an error or after Cancel.
  ssize_t Read(uint8_t* buffer, size_t size);
  // Ends a Handshake or Read in progress, and every later one.
  void Cancel();

 private:
  struct CGio;  // GIO objects, released in the destructor
  bool Setup(int socket);
  void LogSession() const;

  const std::string host_;
  const uint16_t port_;
  CCertificateTrust trust_;
  std::unique_ptr<CGio> gio_;
};
