#include "platform/keystore/key_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <iostream>
#include <mutex>
#include <set>

namespace {
// The whole file; nullopt with errno set when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Holds an exclusive flock on a lock file for its lifetime.
class CFileLock {
 public:
  explicit CFileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};
}  // namespace

std::string CKeyStore::DefaultPath() {
  if (const char* p = std::getenv(kPathVariable); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/tavrel/keystore";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/tavrel/keystore";
}

CKeyStore::CKeyStore(std::string path) : path_(std::move(path)) {}

CKeyStore::EReadResult CKeyStore::Read(CKeyTree& tree) const {
  const auto text = ReadWholeFile(path_);
  if (!text) return errno == ENOENT ? EReadResult::Missing : EReadResult::Unreadable;
  bool recognised = false;
  tree = CKeyTree::Parse(*text, &recognised);
  return recognised ? EReadResult::Ok : EReadResult::Unrecognised;
}

CKeyTree CKeyStore::Load() const {
  CKeyTree tree;
  Read(tree);
  return tree;
}

void CKeyStore::TurnReadOnly(EReadResult why) {
  readOnlyReason_ = why == EReadResult::Unreadable ? "settings file cannot be read: settings not saved"
                                                   : "settings file not recognised: settings not saved";
  // Once per file and process, however many controls use it.
  static std::mutex lock;
  static std::set<std::string> told;
  std::lock_guard lk(lock);
  if (told.insert(path_).second)
    std::cerr << "tavrel: " << path_ << ": "
              << (why == EReadResult::Unreadable ? "cannot be read" : "not a key store file this program wrote")
              << "; it is left as it is, and settings are kept in memory for this run only\n";
}

bool CKeyStore::Update(const std::function<void(CKeyTree&)>& change) {
  std::error_code ec;
  const auto dir = std::filesystem::path(path_).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);

  if (ReadOnly()) return false;
  CFileLock lock(path_ + ".lock");
  if (!lock.Held()) return false;
  CKeyTree before;
  const EReadResult read = Read(before);
  if (read == EReadResult::Unreadable || read == EReadResult::Unrecognised) {
    // Writing would replace keys this program could not see.
    TurnReadOnly(read);
    return false;
  }
  CKeyTree tree = before;
  change(tree);
  if (tree == before && read == EReadResult::Ok) return true;

  static std::atomic<unsigned> counter{0};
  const std::string temp = path_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, tree.Serialize()) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<CKeyValue> CKeyStore::EnumValue(std::string_view key, size_t index) const {
  const CKeyTree tree = Load();
  const auto* values = tree.Values(key);
  if (!values || index >= values->size()) return std::nullopt;
  return (*values)[index];
}

bool CKeyStore::CreateKey(std::string_view key) {
  return Update([&](CKeyTree& tree) { tree.CreateKey(key); });
}

bool CKeyStore::SetValue(std::string_view key, CKeyValue value) {
  return Update([&](CKeyTree& tree) { tree.SetValue(key, std::move(value)); });
}
