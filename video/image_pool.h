#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "video/new_image_callback.h"

// The video worker's picture buffers. A buffer is handed out as a shared
// handle; when its last holder (the view, a painter) lets go, the handle's
// deleter marks the buffer free under the pool's small lock, and that lock
// orders the holder's last reads before the worker's next writes. Handles
// may outlive the pool: a buffer still held when the pool goes is freed by
// its last holder.
//
// Acquire belongs to one thread (the worker); handles are let go on any.
class CImagePool {
 public:
  // One picture buffer; image describes what the worker last wrote into it.
  struct CSlot {
    CDecodedImage image;
    std::unique_ptr<uint8_t[]> pixels;
  };

  // bufferSize bytes per buffer (at least 1); `initial` buffers are made at
  // once, up to `limit` are kept for reuse.
  CImagePool(uint32_t bufferSize, size_t initial, size_t limit);
  ~CImagePool();
  CImagePool(const CImagePool&) = delete;
  CImagePool& operator=(const CImagePool&) = delete;

  // A buffer nobody holds. When every kept buffer is held (holders lag far
  // behind) a new one is made, kept if the limit allows, otherwise living
  // only as long as its handles. Null when memory runs out.
  std::shared_ptr<CSlot> Acquire();

  // Buffers kept for reuse, held or not (tests).
  size_t Size() const;

 private:
  struct CEntry {
    CSlot slot;
    bool inUse = false;
  };
  // Shared with every handle's deleter.
  struct CState {
    std::mutex lock;
    // Guarded by lock.
    std::vector<std::unique_ptr<CEntry>> entries;
    bool closed = false;  // the pool is gone: a returned buffer is freed
  };

  static std::unique_ptr<CEntry> MakeEntry(uint32_t bufferSize);
  std::shared_ptr<CSlot> Hand(CEntry* entry);

  const uint32_t bufferSize_;
  const size_t limit_;
  const std::shared_ptr<CState> state_;
};
