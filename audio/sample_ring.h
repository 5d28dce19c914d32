#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

// The audio channel's ring of 16-bit samples between the audio worker
// (Write) and the playback thread (Peek, then Consume). A write that does not
// fit drops the oldest samples: the writer never waits for the player.
class CSampleRing {
 public:
  // Session thread, with no writer or player running. Allocate resets the
  // ring and makes it ready; false (and not ready) when the storage cannot be
  // had. Reset frees it.
  bool Allocate(int32_t capacity);
  void Reset();

  bool Ready() const;
  int32_t Capacity() const;
  int32_t Available() const;

  // Appends count samples; a frame of at least the capacity keeps only its
  // last capacity samples and leaves the ring full. Ignored while not ready.
  void Write(const int16_t* samples, int32_t count);
  // Copies up to max of the oldest samples into out without taking them;
  // returns how many (0 while not ready).
  int32_t Peek(int16_t* out, int32_t max) const;
  // Takes count samples as played (or skipped); ignored when fewer are
  // available.
  void Consume(int32_t count);

 private:
  int32_t AvailableLocked() const;

  mutable std::mutex lock_;  // guards every field below
  std::unique_ptr<int16_t[]> samples_;
  int32_t capacity_ = 0;
  int32_t write_ = 0;  // next sample to write
  int32_t read_ = 0;   // next sample to play
  bool full_ = false;  // tells full from empty when write_ == read_
  bool ready_ = false;
};
