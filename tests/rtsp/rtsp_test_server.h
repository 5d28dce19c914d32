#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/process_lines.h"

extern char** environ;

namespace rtsptest {

// The RTSP test server as a real process: started on a free port (or a given
// one, for restarts), its event lines collected as they come. Any program that
// takes "--port N" and prints "READY <port>" runs the same way.
class CRtspTestServer {
 public:
#ifdef TAVREL_RTSP_SERVER
  CRtspTestServer() : program_(TAVREL_RTSP_SERVER) {}
#endif
  explicit CRtspTestServer(std::string program) : program_(std::move(program)) {}
  ~CRtspTestServer() { Stop(); }
  CRtspTestServer(const CRtspTestServer&) = delete;
  CRtspTestServer& operator=(const CRtspTestServer&) = delete;

  // False when it did not say READY within 20 s.
  bool Start(std::vector<std::string> args = {}, int port = 0) {
    args_ = args;
    int out[2];
    if (pipe(out) != 0) return false;
    std::vector<std::string> all = {program_, "--port", std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      pid_ = -1;
      return false;
    }
    lines_.Read(out[0]);
    const std::string ready = WaitForLine("READY ", std::chrono::seconds(20));
    if (ready.empty()) return false;
    port_ = std::stoi(ready.substr(6));
    return true;
  }

  // SIGKILL by default: a camera that vanishes without a word.
  void Stop(int signal = SIGKILL) {
    if (pid_ > 0) {
      kill(pid_, signal);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    lines_.Join();
  }

  // Drops the connection of the client that connected last.
  void DropNewestClient() { kill(pid_, SIGUSR1); }

  // A camera that freezes: its connections stay open and nothing comes.
  void Freeze() { kill(pid_, SIGSTOP); }
  void Thaw() { kill(pid_, SIGCONT); }

  // Starts again on the same port.
  bool Restart() {
    Stop();
    return Start(args_, port_);
  }

  int Port() const { return port_; }
  std::string Url(const std::string& mount, const std::string& credentials = "") const {
    return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(port_) + mount;
  }

  template <typename Duration>
  std::string WaitForLine(const std::string& prefix, Duration timeout) {
    return lines_.WaitForLine(prefix, timeout);
  }
  std::vector<std::string> Lines() { return lines_.Lines(); }
  void ClearLines() { lines_.Clear(); }

 private:
  const std::string program_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::vector<std::string> args_;
  CProcessLines lines_;
};

}  // namespace rtsptest
