/*
 * Dumps a worker's frames to files, one file per frame, or replays them from such files. In mode
 * 0, Apply writes the frame to a new file. In mode 1, it reads the file of the same name into the
 * buffer Create allocated and points the caller at it; any other mode passes frames through. Both
 * modes name files through FileName, so they agree. The replay buffer is reused, so a replaced
 * frame holds only until the next Apply.
 */
#include "video/stream_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/debug_log.h"

namespace {
// The codec's word: parameters after ";" go, and anything that could step
// out of the base's folder becomes "_".
std::string CodecWord(const std::string& codec) {
  // find gives npos without a ';', and substr then keeps the whole text; "l16;rate=16000" becomes
  // "l16".
  std::string word = codec.substr(0, codec.find(';'));
  for (char& c : word) {
    // Only ASCII letters, digits, '-', '+' and '_' stay, so "../x" becomes "___x".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '+' || c == '_';
    if (!plain) c = '_';
  }
  return word;
}

// write may take fewer bytes than asked, hence the loop; EINTR retries, while a failed or zero
// write stops with false and leaves errno for the caller's log.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

std::unique_ptr<CStreamDump> CStreamDump::Create(std::string fileBase, int32_t mode, uint32_t bufferSize) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize > 0 ? bufferSize : 1]);
  if (!buffer) return nullptr;
  return std::unique_ptr<CStreamDump>(new CStreamDump(std::move(fileBase), mode, std::move(buffer), bufferSize));
}

CStreamDump::CStreamDump(std::string fileBase, int32_t mode, std::unique_ptr<uint8_t[]> buffer, uint32_t bufferSize)
    : fileBase_(std::move(fileBase)), mode_(mode), buffer_(std::move(buffer)), bufferSize_(bufferSize) {}

std::string CStreamDump::FileName(const std::string& base, const std::string& codec, uint32_t frameNumber) {
  return base + "_" + CodecWord(codec) + "_" + std::to_string(frameNumber) + ".raw";
}

void CStreamDump::Write(const std::string& name, const uint8_t* data, uint32_t size) {
  // O_EXCL fails with EEXIST on an existing name and O_NOFOLLOW fails on a symbolic link, so no
  // existing file is ever truncated.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (!toldRefusal_)
      DebugLog(ELogLevel::Error, "dump", "%s not written: %s", name.c_str(),
               errno == EEXIST ? "a file of that name exists" : std::strerror(errno));
    toldRefusal_ = true;
    return;
  }
  // A short file is left for what it is: the display goes on either way.
  if (size > 0 && !WriteAll(fd, data, size))
    DebugLog(ELogLevel::Error, "dump", "%s cut short: %s", name.c_str(), std::strerror(errno));
  ::close(fd);
}

CStreamDump::EAction CStreamDump::Apply(const std::string& codec, uint32_t frameNumber, const uint8_t** data,
                                        uint32_t* size) {
  const std::string name = FileName(fileBase_, codec, frameNumber);
  if (mode_ == 0) {
    Write(name, *data, *size);
    return EAction::Pass;
  }
  if (mode_ != 1) return EAction::Pass;

  // Replay opens for update, as the writer's files must also be writable.
  FILE* f = std::fopen(name.c_str(), "r+b");
  // With no file of this number the frame is dropped.
  if (f == nullptr) return EAction::Drop;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  // The file must fit the replay buffer whole; a larger one drops the frame rather than replaying
  // a cut one.
  if (length < 0 || static_cast<unsigned long>(length) > bufferSize_ || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return EAction::Drop;
  }
  const size_t read = std::fread(buffer_.get(), 1, static_cast<size_t>(length), f);
  std::fclose(f);
  if (read != static_cast<size_t>(length)) return EAction::Drop;
  *data = buffer_.get();
  *size = static_cast<uint32_t>(read);
  return EAction::Replace;
}
