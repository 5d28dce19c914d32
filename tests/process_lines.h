#pragma once
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The lines a test server prints, collected as they come by a thread of its
// own, for tests to wait for. The lines stay across restarts of the server.
class CProcessLines {
 public:
  CProcessLines() = default;
  ~CProcessLines() { Join(); }
  CProcessLines(const CProcessLines&) = delete;
  CProcessLines& operator=(const CProcessLines&) = delete;

  // Reads fd (the read end of the server's output pipe; taken over) until it
  // closes. One at a time: Join before reading another.
  void Read(int fd) {
    reader_ = std::thread([this, fd] { ReadLines(fd); });
  }
  // Returns once the writing end has closed (the server has ended).
  void Join() {
    if (reader_.joinable()) reader_.join();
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
  int Count(const std::string& prefix) {
    std::lock_guard lk(lock_);
    return CountLocked(prefix);
  }
  // A server prints its line before its answer leaves, and the line takes its
  // own way through the pipe: wait for it rather than count at once.
  template <typename Duration>
  int WaitForCount(const std::string& prefix, int count, Duration timeout) {
    std::unique_lock lk(lock_);
    changed_.wait_for(lk, timeout, [&] { return CountLocked(prefix) >= count; });
    return CountLocked(prefix);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(lock_);
    return lines_;
  }
  void Clear() {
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
    else close(fd);
  }

  int CountLocked(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::thread reader_;
  std::mutex lock_;  // guards lines_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};
