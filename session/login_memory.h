#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// How a camera asked to be logged in.
enum class ELoginScheme { Unknown, Basic, Digest };

// What each camera of one control asked for, kept across that control's
// sessions so that a camera that wants Basic gets it on the first request
// of every later connection, and no other camera ever gets it unasked.
// Cameras are named by "host:port"; nothing here is a credential. Owned by
// the control's session controller; receivers use it through their
// parameters. Any thread.
class CLoginMemory {
 public:
  // A control that wanders over more cameras than this forgets them all.
  static constexpr size_t kMaxCameras = 256;

  ELoginScheme Get(const std::string& camera) const;
  void Set(const std::string& camera, ELoginScheme scheme);

 private:
  // Guarded by lock_.
  mutable std::mutex lock_;
  std::map<std::string, ELoginScheme> schemes_;
};
