#pragma once
#include <gio/gio.h>

#include <functional>
#include <string>

// Finds out why a camera cannot be reached: GStreamer's RTSP client reports
// only that its connection failed, while a user needs to know whether the
// name is unknown, nothing listens, or the host does not answer. Makes one
// TCP connection of its own and closes it at once.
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
  // done is not called for a cancelled attempt.
  void Cancel();

 private:
  struct COperation;
  static void OnConnected(GObject* client, GAsyncResult* result, gpointer data);

  COperation* pending_ = nullptr;
  int outstanding_ = 0;  // attempts whose answer has not come yet, cancelled ones included
};

// The status text for a GIO connection error.
std::string ConnectFailureText(const GError* error);
