#pragma once
#include <memory>
#include <string>
#include <thread>

// A server certificate with its private key, loaded once and shared by
// every connection of a camera. Opaque: GIO stays inside tls_relay.cpp.
struct CServerCertificate;

// Reads a certificate and its key from PEM files (the key may sit in the
// certificate's file: keyFile empty). Null, with the reason in error, when
// they cannot be read.
std::shared_ptr<const CServerCertificate> LoadServerCertificate(const std::string& certFile,
                                                                const std::string& keyFile, std::string& error);

// TLS for one accepted connection of the test camera, so that every part of
// the camera (its answers, its faults) works unchanged over https: the camera
// serves the plain end of a socket pair, and the relay carries the bytes
// between that and a GIO TLS server connection on the TCP socket.
//
// Threads: two of its own (the handshake and the camera-bound bytes, then
// the client-bound bytes once the handshake is done). Stop and the
// destructor on the owner's thread. When either side ends, both end: the
// camera then sees its client gone, the client its camera.
class CTlsRelay {
 public:
  // Takes the TCP socket (closed by the destructor) and gives the plain end
  // for the camera in plainSocket (the caller's to close). Null when no
  // socket pair or thread can be had; the TCP socket is then closed.
  static std::unique_ptr<CTlsRelay> Start(int tcpSocket, std::shared_ptr<const CServerCertificate> certificate,
                                          int& plainSocket);
  ~CTlsRelay();
  CTlsRelay(const CTlsRelay&) = delete;
  CTlsRelay& operator=(const CTlsRelay&) = delete;

  // Ends a handshake or a copy in progress; the threads then finish.
  void Stop();

 private:
  struct CGio;
  CTlsRelay(int tcpSocket, int relaySocket, std::shared_ptr<const CServerCertificate> certificate);
  void Run();                // handshake, then client to camera
  void CopyToClient();       // camera to client
  void EndBoth();            // shuts both sockets down

  const int tcp_;
  const int relay_;  // the relay's end of the socket pair
  const std::shared_ptr<const CServerCertificate> certificate_;
  // Created by Start before the threads, released by the destructor after them.
  std::unique_ptr<CGio> gio_;
  std::thread thread_;  // Run; it starts and joins the other
};
