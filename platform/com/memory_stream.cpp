/*
 * Implements IStream over a byte vector and a position that Seek may place past the end. Read
 * stops at the end of the data, and Write grows the vector to reach the position.
 */
#include "platform/com/memory_stream.h"

#include <cstring>
#include <new>

CMemoryStream* CMemoryStream::Create(std::vector<uint8_t> initial) {
  // Returns null when memory runs out.
  return new (std::nothrow) CMemoryStream(std::move(initial));
}

HRESULT CMemoryStream::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IStream) {
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CMemoryStream::AddRef() { return ++refs_; }

ULONG CMemoryStream::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CMemoryStream::Read(void* buffer, ULONG size, ULONG* done) {
  if (!buffer && size > 0) return E_POINTER;
  // A position past the end, as Seek can leave it, counts as zero bytes remaining.
  const size_t left = position_ < data_.size() ? data_.size() - position_ : 0;
  const size_t n = size < left ? size : left;
  if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  if (done) *done = ULONG(n);
  // With 10 bytes and the position at 8, asking for 4 gives done 2 and S_FALSE.
  return n == size ? S_OK : S_FALSE;
}

HRESULT CMemoryStream::Write(const void* buffer, ULONG size, ULONG* done) {
  if (!buffer && size > 0) return E_POINTER;
  try {
    // Writing past the end zero-fills the gap between the old end and the position.
    if (data_.size() < position_ + size) data_.resize(position_ + size);
  } catch (...) {  // out of memory, or a position beyond what a buffer can hold
    return E_OUTOFMEMORY;
  }
  if (size > 0) std::memcpy(data_.data() + position_, buffer, size);
  position_ += size;
  if (done) *done = size;
  return S_OK;
}

HRESULT CMemoryStream::Seek(int64_t move, DWORD origin, uint64_t* newPosition) {
  int64_t base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = int64_t(position_); break;
    case STREAM_SEEK_END: base = int64_t(data_.size()); break;
    default: return E_INVALIDARG;
  }
  // A result below 0 or above INT64_MAX is refused, but a result beyond the end is allowed; with
  // 10 bytes, SEEK_END and move -4 give position 6.
  if (move < -base || (move > 0 && move > INT64_MAX - base)) return E_INVALIDARG;
  position_ = size_t(base + move);
  if (newPosition) *newPosition = position_;
  return S_OK;
}
