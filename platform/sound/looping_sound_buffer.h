#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The one or two parts of a locked range (two when it wraps at the end).
struct CLockedRegions {
  uint8_t* first = nullptr;
  uint32_t firstBytes = 0;
  uint8_t* second = nullptr;
  uint32_t secondBytes = 0;
};

// A looping buffer of mono 16-bit samples that a sound device plays: the
// device takes blocks at the play position (`Render`), which advances and
// wraps at the end; the owner writes ahead of it through Lock and Unlock.
//
// Threads: the owner (the player's playback thread, or its opener) calls
// everything but Render; the device calls Render on its own thread. Written
// samples reach the device at Unlock, so the device never reads a half-written
// range.
class CLoopingSoundBuffer {
 public:
  // Samples seen leaving the buffer, on the device's thread.
  using CRenderTap = std::function<void(const int16_t* samples, uint32_t count)>;

  // bytes is rounded down to whole samples; zero-filled, stopped, position 0.
  // Throws std::bad_alloc.
  explicit CLoopingSoundBuffer(uint32_t bytes);
  virtual ~CLoopingSoundBuffer() = default;
  CLoopingSoundBuffer(const CLoopingSoundBuffer&) = delete;
  CLoopingSoundBuffer& operator=(const CLoopingSoundBuffer&) = delete;

  uint32_t Size() const { return size_; }

  // Hands out `bytes` bytes from `offset` (both even, bytes at most Size()),
  // wrapping at the end, for writing; their previous content is not given,
  // so the caller writes all of them. One lock at a time. False: refused,
  // nothing locked.
  bool Lock(uint32_t offset, uint32_t bytes, CLockedRegions* regions);
  // Publishes what was written into the regions of the last Lock.
  bool Unlock(const CLockedRegions& regions);

  bool SetCurrentPosition(uint32_t offset);
  bool GetCurrentPosition(uint32_t* offset) const;
  // Plays looping from the current position; Stop holds the position.
  bool Play();
  bool Stop();
  bool Playing() const;

  // Device side: fills `out` with the next bytes at the play position and
  // advances it; silence, and no advance, while stopped.
  void Render(uint8_t* out, uint32_t bytes);
  // Sees every block that leaves while playing (a monitor; null: none).
  void SetRenderTap(CRenderTap tap);

 private:
  const uint32_t size_;

  mutable std::mutex lock_;  // guards the fields below: the device reads them on its thread
  std::vector<uint8_t> samples_;
  uint32_t play_ = 0;
  bool playing_ = false;
  CRenderTap tap_;

  // Owner's thread only: the range between Lock and Unlock.
  std::vector<uint8_t> staging_;
  bool locked_ = false;
  uint32_t lockedOffset_ = 0;
  uint32_t lockedBytes_ = 0;
};
