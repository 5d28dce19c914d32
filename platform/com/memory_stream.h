#pragma once
#include <atomic>
#include <vector>

#include "platform/com/com_interfaces.h"

// A growable byte stream in memory, for saving and loading persisted
// properties. Created with a reference count of 1.
class CMemoryStream final : public IStream {
 public:
  static CMemoryStream* Create(std::vector<uint8_t> initial = {});

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Read(void* buffer, ULONG size, ULONG* done) override;
  HRESULT Write(const void* buffer, ULONG size, ULONG* done) override;
  HRESULT Seek(int64_t move, DWORD origin, uint64_t* newPosition) override;

  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  explicit CMemoryStream(std::vector<uint8_t> initial) : data_(std::move(initial)) {}
  ~CMemoryStream() = default;

  std::atomic<ULONG> refs_{1};
  std::vector<uint8_t> data_;
  size_t position_ = 0;
};
