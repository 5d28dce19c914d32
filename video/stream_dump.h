#pragma once
#include <cstdint>
#include <memory>
#include <string>

// Writes every frame a worker takes to a file of its own (mode 0), or
// replaces each taken frame by the next such file (mode 1).
// Files are named <base>_<codec>_<frame number>.raw, the codec by its word
// alone ("l16", not "l16;rate=16000"). Writing never overwrites a file that
// exists and never follows a symbolic link: such a frame is not written
// (said once per dump at TAVREL_DEBUG=1), so a second session on the same
// base writes nothing over the first one's files.
class CStreamDump {
 public:
  enum class EAction { Pass, Replace, Drop };

  // The replay buffer has bufferSize bytes; Create returns null when it
  // cannot be allocated, so that dumping is off rather than half on.
  static std::unique_ptr<CStreamDump> Create(std::string fileBase, int32_t mode, uint32_t bufferSize);

  // Pass: process the frame as taken. Replace: process *data/*size instead
  // (the replay buffer). Drop: skip the frame; its number does not advance.
  EAction Apply(const std::string& codec, uint32_t frameNumber, const uint8_t** data, uint32_t* size);

  static std::string FileName(const std::string& base, const std::string& codec, uint32_t frameNumber);

 private:
  void Write(const std::string& name, const uint8_t* data, uint32_t size);

  CStreamDump(std::string fileBase, int32_t mode, std::unique_ptr<uint8_t[]> buffer, uint32_t bufferSize);

  std::string fileBase_;
  int32_t mode_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t bufferSize_;
  bool toldRefusal_ = false;  // a file that was not written has been logged
};
