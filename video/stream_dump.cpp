#include "video/stream_dump.h"

#include <cstdio>
#include <new>

std::unique_ptr<CStreamDump> CStreamDump::Create(std::string fileBase, int32_t mode, uint32_t bufferSize) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize > 0 ? bufferSize : 1]);
  if (!buffer) return nullptr;
  return std::unique_ptr<CStreamDump>(new CStreamDump(std::move(fileBase), mode, std::move(buffer), bufferSize));
}

CStreamDump::CStreamDump(std::string fileBase, int32_t mode, std::unique_ptr<uint8_t[]> buffer, uint32_t bufferSize)
    : fileBase_(std::move(fileBase)), mode_(mode), buffer_(std::move(buffer)), bufferSize_(bufferSize) {}

std::string CStreamDump::FileName(const std::string& base, const std::string& codec, uint32_t frameNumber) {
  return base + "_" + codec + "_" + std::to_string(frameNumber) + ".raw";
}

CStreamDump::EAction CStreamDump::Apply(const std::string& codec, uint32_t frameNumber, const uint8_t** data,
                                        uint32_t* size) {
  const std::string name = FileName(fileBase_, codec, frameNumber);
  if (mode_ == 0) {
    if (FILE* f = std::fopen(name.c_str(), "w+b")) {
      if (*size > 0) std::fwrite(*data, 1, *size, f);
      std::fclose(f);
    }
    return EAction::Pass;
  }
  if (mode_ != 1) return EAction::Pass;

  // Replay opens for update, as the writer's files must also be writable.
  FILE* f = std::fopen(name.c_str(), "r+b");
  if (f == nullptr) return EAction::Drop;
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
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
