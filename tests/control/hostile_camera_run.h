#pragma once
// A control against the hostile camera (app/hostile_camera/tavrel_hostile_camera.py):
// the camera as a process, the figures of this process, and a driver that keeps
// the control on the camera session after session. Shared by the hostile camera
// test and its benchmark; everything here runs on the caller's thread.
#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control/module/video_control.h"
#include "platform/com/bstr.h"
#include "tests/rtsp/rtsp_test_server.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes export it; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace hostiletest {

// What this process holds at one moment.
struct CProcessFigures {
  long rssKb = 0;
  int fds = 0;
  int threads = 0;
  size_t heapBytes = 0;  // allocated and not freed (under a sanitizer: its allocator's count)
};

inline CProcessFigures ReadProcessFigures() {
  CProcessFigures f;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> f.rssKb;
    else if (key == "Threads:") status >> f.threads;
    std::getline(status, key);
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++f.fds;
    closedir(dir);
    --f.fds;  // the directory's own descriptor
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  f.heapBytes = __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  f.heapBytes = m.uordblks + m.hblkhd;
#endif
  return f;
}

// The hostile camera as a real process, on a free port: one port for HTTP and RTSP.
class CHostileCamera : public rtsptest::CRtspTestServer {
 public:
  CHostileCamera() : CRtspTestServer(TAVREL_HOSTILE_CAMERA) {}

  struct CSession {
    int number = 0;
    std::string protocol;  // "http" or "rtsp"
    std::string fault;
    bool ended = false;
  };
  // Every session so far, in the order they began.
  std::vector<CSession> Sessions() {
    std::vector<CSession> sessions;
    std::map<int, size_t> at;
    for (const auto& l : Lines()) {
      char event[16] = {}, protocol[8] = {}, fault[64] = {};
      int number = 0;
      if (std::sscanf(l.c_str(), "%15s %d %7s %63s", event, &number, protocol, fault) != 4) continue;
      if (std::string(event) == "SESSION") {
        at[number] = sessions.size();
        sessions.push_back({number, protocol, fault, false});
      } else if (std::string(event) == "END" && at.count(number)) {
        sessions[at[number]].ended = true;
      }
    }
    return sessions;
  }
  // The fault names of a protocol, from the camera's own table.
  static std::vector<std::string> Faults(const std::string& protocol) {
    std::vector<std::string> names;
    const std::string command = std::string(TAVREL_HOSTILE_CAMERA) + " --list";
    FILE* list = popen(command.c_str(), "r");
    char line[512];
    while (list && std::fgets(line, sizeof line, list)) {
      char p[8] = {}, name[64] = {};
      if (std::sscanf(line, "%7s %63s", p, name) == 2 && protocol == p) names.push_back(name);
    }
    if (list) pclose(list);
    return names;
  }
};

inline std::string Text(BSTR s) {
  std::string t = Utf8FromBstr(s);
  SysFreeString(s);
  return t;
}

inline void SetUrl(VideoControl* control, const std::string& url) {
  CBstr u(Utf16FromUtf8(url));
  control->put_URL(url.empty() ? nullptr : u.Get());
}

inline void SetTransport(VideoControl* control, const std::string& protocol) {
  CBstr p(Utf16FromUtf8(protocol));
  control->put_RTPProtocol(p.Get());
}

inline std::string Status(VideoControl* control) {
  BSTR s = nullptr;
  control->get_Status(&s);
  return Text(s);
}

inline LONG Pictures(VideoControl* control) {
  LONG n = 0;
  control->GetImagesReceived(&n);
  return n;
}

// Keeps a control on the camera: sets the URL, and whenever the camera has
// ended a session and the control has not come back within a moment on its own
// (its reconnect pauses grow to seconds), sets it again. Each new session is
// the camera's next fault.
class CHostileDriver {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the control may take to come back on its own.
  static constexpr std::chrono::milliseconds kNudgeAfter{250};

  CHostileDriver(VideoControl* control, CHostileCamera& camera) : control_(control), camera_(camera) {}

  struct CRun {
    std::map<std::string, int> faults;  // sessions per fault
    int sessions = 0;
    int urlsSet = 0;
    long maxRssKb = 0;
    bool stuck = false;  // no session came for 10 s, the URL set again and again
    std::vector<std::string> statuses;  // every status text seen, once each
  };

  // Drives sessions of one protocol until done(run) says so or the deadline
  // passes; every 20 ms also runs watch().
  CRun Run(const std::string& url, const std::function<bool(const CRun&)>& done, Clock::time_point deadline,
           const std::function<void()>& watch = {}) {
    CRun run;
    size_t seen = camera_.Sessions().size();
    SetUrl(control_, url);
    ++run.urlsSet;
    Clock::time_point lastSet = Clock::now();
    Clock::time_point lastSession = lastSet;  // when a session last began or was seen open
    while (!done(run) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (watch) watch();
      const std::string status = Status(control_);
      if (std::find(run.statuses.begin(), run.statuses.end(), status) == run.statuses.end())
        run.statuses.push_back(status);
      run.maxRssKb = std::max(run.maxRssKb, ReadProcessFigures().rssKb);

      const std::vector<CHostileCamera::CSession> sessions = camera_.Sessions();
      for (size_t i = seen; i < sessions.size(); ++i) {
        ++run.faults[sessions[i].fault];
        ++run.sessions;
      }
      const bool newSession = sessions.size() > seen;
      seen = sessions.size();
      const auto now = Clock::now();
      if (newSession || (!sessions.empty() && !sessions.back().ended)) {
        lastSession = now;
        continue;
      }
      if (now - lastSession >= std::chrono::seconds(10)) {
        run.stuck = true;
        break;
      }
      if (now - lastSession >= kNudgeAfter && now - lastSet >= kNudgeAfter) {
        SetUrl(control_, url);
        ++run.urlsSet;
        lastSet = now;
      }
    }
    return run;
  }

 private:
  VideoControl* const control_;
  CHostileCamera& camera_;
};

}  // namespace hostiletest
