#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keystore/key_tree.h"

// The per-user store of typed values under key paths, kept in one text file
// (format: CKeyTree::Serialize). Every change re-reads the file, applies the
// change and replaces the file atomically (a new temporary file, fsync,
// rename, fsync of the folder) while holding an exclusive advisory lock on
// a lock file beside it, so two processes or two store objects writing at
// once never lose each other's keys. A store file that is a symbolic link
// is written through to the file it names, and stays a link. Readers need
// no lock: they see the file before or after a change. Neither the lock
// file nor the temporary file is ever opened through a link.
// A file that exists but cannot be read, is larger than kMaxFileBytes, or
// is not in this form (a comment or a byte-order mark on its first line,
// say), is never written: the store turns read-only for the rest of its
// life and says so once on stderr. So does a lock another process holds
// for longer than the lock wait, said at TAVREL_DEBUG=1.
// One thread at a time per store object.
class CKeyStore {
 public:
  // The variable that points the store at another file (tests).
  static constexpr const char* kPathVariable = "TAVREL_KEYSTORE";
  // A store this program writes is a few kilobytes; a larger file is not one.
  static constexpr size_t kMaxFileBytes = 16u << 20;
  // How long a change waits for another writer's lock.
  static constexpr std::chrono::milliseconds kLockWait{3000};

  // $TAVREL_KEYSTORE, else $XDG_CONFIG_HOME/tavrel/keystore, else
  // ~/.config/tavrel/keystore.
  static std::string DefaultPath();

  explicit CKeyStore(std::string path = DefaultPath());
  const std::string& Path() const { return path_; }
  // Tests shorten the lock wait; the product keeps kLockWait.
  void SetLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

  // A snapshot; empty when the file is missing, unreadable or not recognised.
  CKeyTree Load() const;
  // Applies change to the current content and stores the result. False when
  // the lock or the file cannot be written, or the file could not be read;
  // the file is then unchanged.
  bool Update(const std::function<void(CKeyTree&)>& change);

  // An update found a file it could not read and left it alone; nothing
  // this store holds is saved. The reason is a short text for the user.
  bool ReadOnly() const { return !readOnlyReason_.empty(); }
  const std::string& ReadOnlyReason() const { return readOnlyReason_; }

  // The value at enumeration index `index` of the key, if both exist.
  std::optional<CKeyValue> EnumValue(std::string_view key, size_t index) const;
  bool CreateKey(std::string_view key);
  bool SetValue(std::string_view key, CKeyValue value);

 private:
  enum class EReadResult { Ok, Missing, Unreadable, Unrecognised, TooLarge };
  EReadResult Read(CKeyTree& tree) const;
  void TurnReadOnly(EReadResult why);

  std::string path_;
  std::string readOnlyReason_;
  std::chrono::milliseconds lockWait_ = kLockWait;
};
