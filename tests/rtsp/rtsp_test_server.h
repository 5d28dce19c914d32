#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    reader_ = std::thread([this, fd = out[0]] { ReadLines(fd); });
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
    if (reader_.joinable()) reader_.join();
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

  // The first line beginning with prefix (seen so far or arriving in time); empty on time-out.
  template <typename Duration>
  std::string WaitForLine(const std::string& prefix, Duration timeout) {
    std::unique_lock lk(lock_);
    std::string found;
    changed_.wait_for(lk, timeout, [&] {
      for (const auto& l : lines_) {
        if (l.rfind(prefix, 0) == 0) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<std::string> Lines() {
    std::lock_guard lk(lock_);
    return lines_;
  }
  void ClearLines() {
    std::lock_guard lk(lock_);
    lines_.clear();
  }

 private:
  void ReadLines(int fd) {
    FILE* in = fdopen(fd, "r");
    char* buffer = nullptr;
    size_t size = 0;
    while (in && getline(&buffer, &size, in) >= 0) {
      std::string line(buffer);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::lock_guard lk(lock_);
      lines_.push_back(line);
      changed_.notify_all();
    }
    std::free(buffer);
    if (in) std::fclose(in);
  }

  const std::string program_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::vector<std::string> args_;
  std::thread reader_;
  std::mutex lock_;  // guards lines_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace rtsptest
