#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process_lines.h"

extern char** environ;

namespace onviftest {

// The ONVIF test device (app/onvif_device) as a real process on free ports,
// its event lines collected as they come and its standard input open for
// commands ("main URL").
class COnvifTestDevice {
 public:
  COnvifTestDevice() = default;
  ~COnvifTestDevice() { Stop(); }
  COnvifTestDevice(const COnvifTestDevice&) = delete;
  COnvifTestDevice& operator=(const COnvifTestDevice&) = delete;

  // False when it did not say READY within 20 s.
  bool Start(const std::vector<std::string>& args = {}) {
    int out[2], in[2];
    if (pipe(out) != 0) return false;
    if (pipe(in) != 0) {
      close(out[0]);
      close(out[1]);
      return false;
    }
    std::vector<std::string> all = {TAVREL_ONVIF_DEVICE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    const int spawned = posix_spawn(&pid_, TAVREL_ONVIF_DEVICE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    if (spawned != 0) {
      close(out[0]);
      close(in[1]);
      pid_ = -1;
      return false;
    }
    commands_ = in[1];
    lines_.Read(out[0]);
    std::istringstream ready(WaitForLine("READY ", std::chrono::seconds(20)));
    std::string word;
    return static_cast<bool>(ready >> word >> httpPort_ >> discoveryPort_);
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (commands_ >= 0) close(commands_);
    commands_ = -1;
    lines_.Join();
  }

  // One line to the device's standard input.
  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (commands_ >= 0 && write(commands_, text.data(), text.size()) < 0) perror("device command");
  }

  int HttpPort() const { return httpPort_; }
  int DiscoveryPort() const { return discoveryPort_; }
  // "onvif://[credentials]127.0.0.1:PORT[/profile]"
  std::string Url(const std::string& credentials = "", const std::string& profile = "") const {
    return "onvif://" + credentials + "127.0.0.1:" + std::to_string(httpPort_) + profile;
  }
  std::string DeviceServiceUrl() const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + "/onvif/device_service";
  }

  template <typename Duration>
  std::string WaitForLine(const std::string& prefix, Duration timeout) {
    return lines_.WaitForLine(prefix, timeout);
  }
  int Count(const std::string& prefix) { return lines_.Count(prefix); }
  template <typename Duration>
  int WaitForCount(const std::string& prefix, int count, Duration timeout) {
    return lines_.WaitForCount(prefix, count, timeout);
  }
  std::vector<std::string> Lines() { return lines_.Lines(); }
  void ClearLines() { lines_.Clear(); }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  int httpPort_ = 0;
  int discoveryPort_ = 0;
  CProcessLines lines_;
};

}  // namespace onviftest
