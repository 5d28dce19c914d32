#pragma once
#include <string>
#include <vector>

#include "rtsp_test_server.h"

namespace rtsptest {

// The quirks responder (app/rtsp_server/tavrel_rtsp_quirks.py) as a real process:
// one mount per RTSP form of field cameras and relays (its docstring has the table),
// a SETUP to a URL the mount does not expect refused and reported. Start, Stop,
// Restart and the lines as for the test server; not thread-safe beyond that.
class CRtspQuirksServer : public CRtspTestServer {
 public:
  CRtspQuirksServer() : CRtspTestServer(TAVREL_RTSP_QUIRKS) {}

  // The request-URIs of the SETUPs the mount accepted (or refused), in order.
  std::vector<std::string> Setups(const std::string& mount) { return Uris("SETUP " + mount + " "); }
  std::vector<std::string> Refused(const std::string& mount) { return Uris("REFUSED " + mount + " "); }

  // How many lines are exactly "<event> <mount>" or begin with "<event> <mount> "
  // (PLAY, KEEPALIVE, EXPIRED, TEARDOWN).
  int Count(const std::string& event, const std::string& mount) {
    const std::string exact = event + " " + mount;
    int n = 0;
    for (const auto& l : Lines()) n += l == exact || l.rfind(exact + " ", 0) == 0;
    return n;
  }

 private:
  std::vector<std::string> Uris(const std::string& prefix) {
    std::vector<std::string> uris;
    for (const auto& l : Lines()) {
      if (l.rfind(prefix, 0) == 0) uris.push_back(l.substr(prefix.size()));
    }
    return uris;
  }
};

}  // namespace rtsptest
