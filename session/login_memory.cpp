/*
 * Maps each camera to the login scheme it asked for, under a lock.
 */
#include "session/login_memory.h"

ELoginScheme CLoginMemory::Get(const std::string& camera) const {
  std::lock_guard lk(lock_);
  const auto it = schemes_.find(camera);
  return it == schemes_.end() ? ELoginScheme::Unknown : it->second;
}

void CLoginMemory::Set(const std::string& camera, ELoginScheme scheme) {
  std::lock_guard lk(lock_);
  // A 257th distinct camera clears the map first; updating a known camera never does.
  if (schemes_.size() >= kMaxCameras && schemes_.find(camera) == schemes_.end()) schemes_.clear();
  schemes_[camera] = scheme;
}
