#include "platform/keystore/key_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/debug_log.h"
#include "platform/thread_name.h"

namespace {
// Symbolic links followed before giving up, as the system's own limit.
constexpr int kMaxLinks = 40;
// Temporary names tried before giving up (a crashed process may have left one).
constexpr int kTempAttempts = 100;

enum class EFileRead { Ok, Missing, Failed, TooLarge };

// The whole file, up to limit bytes.
EFileRead ReadWholeFile(const std::string& path, size_t limit, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? EFileRead::Missing : EFileRead::Failed;
  text.clear();
  char buffer[65536];
  EFileRead result = EFileRead::Ok;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = EFileRead::Failed;
      break;
    }
    if (n == 0) break;
    if (text.size() + size_t(n) > limit) {
      result = EFileRead::TooLarge;
      break;
    }
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return result;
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

// The file a path names once every symbolic link on its last component is
// followed, so that a store kept as a link (to a dotfiles folder, say) is
// written through to its target. A link that goes nowhere names the file
// that would be created.
std::string FinalTarget(const std::string& path) {
  std::filesystem::path p(path);
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p.string();
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) return p.string();
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

// Makes a rename in dir last: without it a crash can bring back the old file.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a folder (EINVAL); the rename stands.
  if (::fsync(fd) != 0 && errno != EINVAL)
    DebugLog(ELogLevel::Error, "keystore", "the folder of the store was not synced (errno %d)", errno);
  ::close(fd);
}

// A blocking flock on a thread of its own, so that the wait can end at a
// deadline while the kernel still hands the lock to waiters as it is freed
// (a waiter that polls can be passed over by a writer that takes it again at
// once). Shared by the waiting caller and the thread; whoever is left with
// the lock file closes it.
struct CPendingLock {
  std::mutex lock;
  std::condition_variable done;
  // Guarded by lock.
  bool finished = false;
  bool locked = false;
  bool abandoned = false;  // the caller gave up: the thread closes the file
  int fd = -1;
};

// Holds an exclusive flock on a lock file for its lifetime. The lock file
// is never a link: a link planted there is not followed, and the lock is
// not taken.
class CFileLock {
 public:
  enum class EState { Held, Failed, TimedOut };

  CFileLock(const std::string& path, std::chrono::milliseconds wait)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      state_ = EState::Held;
      return;
    }
    if (errno != EWOULDBLOCK) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    state_ = WaitOnThread(wait);
    if (state_ != EState::Held) fd_ = -1;  // closed, or left to the waiting thread
  }
  ~CFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;
  EState State() const { return state_; }

 private:
  EState WaitOnThread(std::chrono::milliseconds wait) {
    auto pending = std::make_shared<CPendingLock>();
    pending->fd = fd_;
    try {
      std::thread([pending] {
        try {
          Wait(*pending);
        } catch (...) {
          DebugLog(ELogLevel::Error, "keystore", "waiting for the lock failed: %s", CurrentExceptionText());
        }
      }).detach();
    } catch (...) {
      DebugLog(ELogLevel::Error, "keystore", "no thread to wait for the lock: %s", CurrentExceptionText());
      ::close(fd_);
      return EState::Failed;
    }
    std::unique_lock lk(pending->lock);
    if (pending->done.wait_for(lk, wait, [&] { return pending->finished; })) {
      if (pending->locked) return EState::Held;
      ::close(fd_);
      return EState::Failed;
    }
    pending->abandoned = true;
    return EState::TimedOut;
  }

  static void Wait(CPendingLock& pending) {
    SetCurrentThreadName("tavrel-keylock");
    int rc;
    do {
      rc = ::flock(pending.fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    bool abandoned = false;
    {
      std::lock_guard lk(pending.lock);
      pending.finished = true;
      pending.locked = rc == 0;
      abandoned = pending.abandoned;
    }
    if (abandoned) {
      ::close(pending.fd);  // nobody wants the lock any more
      return;
    }
    pending.done.notify_all();
  }

  int fd_;
  EState state_ = EState::Failed;
};

// A temporary file beside target, created new (never an existing file or a
// link); -1 when none can be made.
int CreateTemporary(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int i = 0; i < kTempAttempts; ++i) {
    name = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
}  // namespace

std::string CKeyStore::DefaultPath() {
  if (const char* p = std::getenv(kPathVariable); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/tavrel/keystore";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/tavrel/keystore";
}

CKeyStore::CKeyStore(std::string path) : path_(std::move(path)) {}

CKeyStore::EReadResult CKeyStore::Read(CKeyTree& tree) const {
  std::string text;
  switch (ReadWholeFile(path_, kMaxFileBytes, text)) {
    case EFileRead::Missing:
      return EReadResult::Missing;
    case EFileRead::Failed:
      return EReadResult::Unreadable;
    case EFileRead::TooLarge:
      return EReadResult::TooLarge;
    case EFileRead::Ok:
      break;
  }
  bool recognised = false;
  tree = CKeyTree::Parse(text, &recognised);
  return recognised ? EReadResult::Ok : EReadResult::Unrecognised;
}

CKeyTree CKeyStore::Load() const {
  CKeyTree tree;
  Read(tree);
  return tree;
}

void CKeyStore::TurnReadOnly(EReadResult why) {
  switch (why) {
    case EReadResult::Unreadable:
      readOnlyReason_ = "settings file cannot be read: settings not saved";
      break;
    case EReadResult::TooLarge:
      readOnlyReason_ = "settings file too large: settings not saved";
      break;
    default:
      readOnlyReason_ = "settings file not recognised: settings not saved";
      break;
  }
  // Once per file and process, however many controls use it.
  static std::mutex lock;
  static std::set<std::string> told;
  std::lock_guard lk(lock);
  if (told.insert(path_).second)
    std::cerr << "tavrel: " << path_ << ": "
              << (why == EReadResult::Unreadable ? "cannot be read"
                  : why == EReadResult::TooLarge ? "larger than a key store file this program writes"
                                                 : "not a key store file this program wrote")
              << "; it is left as it is, and settings are kept in memory for this run only\n";
}

bool CKeyStore::Update(const std::function<void(CKeyTree&)>& change) {
  if (ReadOnly()) return false;
  // Written through a link to the file it names; the lock sits beside that
  // file too, so writers that reach it by either name exclude each other.
  const std::string target = FinalTarget(path_);
  std::error_code ec;
  const auto dir = std::filesystem::path(target).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);

  CFileLock lock(target + ".lock", lockWait_);
  if (lock.State() == CFileLock::EState::TimedOut) {
    // A writer that hangs on to the lock must not hang every control.
    readOnlyReason_ = "settings file locked by another program: settings not saved";
    DebugLog(ELogLevel::Error, "keystore", "%s.lock: still locked after %lld ms; settings are kept in memory only",
             target.c_str(), static_cast<long long>(lockWait_.count()));
    return false;
  }
  if (lock.State() != CFileLock::EState::Held) return false;
  CKeyTree before;
  const EReadResult read = Read(before);
  if (read != EReadResult::Ok && read != EReadResult::Missing) {
    // Writing would replace keys this program could not see.
    TurnReadOnly(read);
    return false;
  }
  CKeyTree tree = before;
  change(tree);
  if (tree == before && read == EReadResult::Ok) return true;

  std::string temp;
  const int fd = CreateTemporary(target, temp);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, tree.Serialize()) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(dir.string());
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
