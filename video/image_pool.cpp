#include "video/image_pool.h"

#include <algorithm>
#include <new>

CImagePool::CImagePool(uint32_t bufferSize, size_t initial, size_t limit)
    : bufferSize_(bufferSize > 0 ? bufferSize : 1), limit_(limit), state_(std::make_shared<CState>()) {
  for (size_t i = 0; i < std::min(initial, limit_); ++i) {
    auto entry = MakeEntry(bufferSize_);
    if (entry) state_->entries.push_back(std::move(entry));
  }
}

CImagePool::~CImagePool() {
  // Held buffers stay with their holders; the rest go now.
  std::vector<std::unique_ptr<CEntry>> unused;
  std::lock_guard lk(state_->lock);
  state_->closed = true;
  auto& entries = state_->entries;
  for (auto& e : entries)
    if (!e->inUse) unused.push_back(std::move(e));
  std::erase(entries, nullptr);
}

std::unique_ptr<CImagePool::CEntry> CImagePool::MakeEntry(uint32_t bufferSize) {
  auto entry = std::unique_ptr<CEntry>(new (std::nothrow) CEntry);
  if (!entry) return nullptr;
  // Left uninitialised: the pages of a large buffer are only committed once
  // the pictures written into it reach them.
  entry->slot.pixels.reset(new (std::nothrow) uint8_t[bufferSize]);
  if (!entry->slot.pixels) return nullptr;
  return entry;
}

std::shared_ptr<CImagePool::CSlot> CImagePool::Acquire() {
  CEntry* free = nullptr;
  {
    std::lock_guard lk(state_->lock);
    for (auto& e : state_->entries) {
      if (!e->inUse) {
        e->inUse = true;
        free = e.get();
        break;
      }
    }
  }
  if (free != nullptr) return Hand(free);

  // Every kept buffer is held. Made outside the lock: holders let go meanwhile.
  auto entry = MakeEntry(bufferSize_);
  if (!entry) return nullptr;
  CEntry* kept = entry.get();
  {
    std::lock_guard lk(state_->lock);
    if (state_->entries.size() < limit_) {
      try {
        state_->entries.push_back(std::move(entry));
        kept->inUse = true;
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
  }
  if (!entry) return Hand(kept);
  // Past the limit: a buffer of its own, freed with its last handle.
  try {
    std::shared_ptr<CEntry> owner(std::move(entry));
    return std::shared_ptr<CSlot>(owner, &owner->slot);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// entry is kept and marked in use; the pool's lock is not held (a handle
// that cannot be made runs its deleter at once, which takes it).
std::shared_ptr<CImagePool::CSlot> CImagePool::Hand(CEntry* entry) {
  auto release = [state = state_, entry](CSlot*) {
    std::unique_ptr<CEntry> orphan;  // freed after the lock is let go
    std::lock_guard lk(state->lock);
    if (!state->closed) {
      entry->inUse = false;
      return;
    }
    auto& entries = state->entries;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.get() == entry; });
    if (it != entries.end()) {
      orphan = std::move(*it);
      entries.erase(it);
    }
  };
  try {
    return std::shared_ptr<CSlot>(&entry->slot, std::move(release));
  } catch (const std::bad_alloc&) {
    return nullptr;  // the deleter has given the entry back
  }
}

size_t CImagePool::Size() const {
  std::lock_guard lk(state_->lock);
  return state_->entries.size();
}
