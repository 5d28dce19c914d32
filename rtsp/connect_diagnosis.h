#pragma once
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

// Finds out why a camera cannot be reached: GStreamer's RTSP client reports
// only that its connection failed, while a user needs to know whether the
// name is unknown, nothing listens, the host does not answer, or TLS failed.
// Makes one TCP (or TLS) connection of its own and closes it at once.
//
// Also checks a pinned TLS certificate before GStreamer's client connects:
// that client accepts a certificate the system's CA store vouches for
// without asking, where a pin must refuse every other certificate.
//
// Loop thread only: answers come on the thread-default main context, which
// must stay the same for the object's life.
class CConnectDiagnosis {
 public:
  // reason: a status text, or empty when the connection could be made.
  using Done = std::function<void(const std::string& reason)>;

  CConnectDiagnosis() = default;
  // Cancels, then waits for the attempt's cancelled answer, so nothing leaks.
  ~CConnectDiagnosis();
  CConnectDiagnosis(const CConnectDiagnosis&) = delete;
  CConnectDiagnosis& operator=(const CConnectDiagnosis&) = delete;

  // location: "rtsp://host[:port]/..." without credentials. Replaces an
  // attempt still running.
  void Start(const std::string& location, Done done);
  // The same over TLS ("rtsps://"), the certificate judged by the trust rule
  // with this pin (or the CA store when empty); reason is also empty when
  // the handshake succeeded and the certificate was accepted.
  void StartTls(const std::string& location, const std::string& pin, Done done);
  // done is not called for a cancelled attempt.
  void Cancel();
  // An attempt runs whose done has not been called yet.
  bool Pending() const { return pending_ != nullptr; }

 private:
  struct COperation;
  void Connect(const std::string& location, const std::string* pin, Done done);
  static void OnConnected(GObject* client, GAsyncResult* result, gpointer data);

  COperation* pending_ = nullptr;
  int outstanding_ = 0;  // attempts whose answer has not come yet, cancelled ones included
};

// The status text for a GIO connection error.
std::string ConnectFailureText(const GError* error);
