#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "http_test_util.h"

extern char** environ;

namespace http_test {

// The test camera program, as the demo and a user run it: a real process to
// kill and start again.
class CameraProcess {
 public:
  explicit CameraProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), TAVREL_CAMERA_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TAVREL_CAMERA_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~CameraProcess() {
    Kill();
    if (out_) fclose(out_);
  }
  CameraProcess(const CameraProcess&) = delete;
  CameraProcess& operator=(const CameraProcess&) = delete;

  std::string FirstLine() {
    char line[256] = {};
    if (!out_ || !fgets(line, sizeof line, out_)) return "";
    return line;
  }
  // The port from "listening on 127.0.0.1:PORT", 0 when the camera did not start.
  uint16_t Port() {
    unsigned port = 0;
    return std::sscanf(FirstLine().c_str(), "listening on 127.0.0.1:%u", &port) == 1 ? static_cast<uint16_t>(port)
                                                                                     : 0;
  }
  // Gone at once, as a camera that loses power: no goodbye to its clients.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Exit status after the signal, -1 when it does not end within the limit.
  int Signal(int sig, std::chrono::milliseconds limit) {
    kill(pid_, sig);
    return Wait(limit);
  }
  int Wait(std::chrono::milliseconds limit) {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace http_test
