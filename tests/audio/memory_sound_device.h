#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/sound_device.h"

namespace audiotest {

// The sound layer with the test as the device's clock: buffers are the real
// looping buffers, and nothing plays them until the test calls Render.
class CMemorySoundDevice final : public ISoundDevice {
 public:
  std::unique_ptr<CLoopingSoundBuffer> CreateBuffer(int32_t rate, uint32_t bytes) override {
    auto buffer = std::make_unique<CLoopingSoundBuffer>(bytes);
    std::lock_guard lk(lock_);
    rates_.push_back(rate);
    last_ = buffer.get();
    return buffer;
  }
  // The rate of every buffer made so far, in order.
  std::vector<int32_t> Rates() {
    std::lock_guard lk(lock_);
    return rates_;
  }
  // The newest buffer; valid while its player keeps it open.
  CLoopingSoundBuffer* Last() {
    std::lock_guard lk(lock_);
    return last_;
  }

 private:
  std::mutex lock_;
  std::vector<int32_t> rates_;
  CLoopingSoundBuffer* last_ = nullptr;
};

// Plays count samples of the buffer, as the device would.
inline std::vector<int16_t> Render(CLoopingSoundBuffer& buffer, int count) {
  std::vector<int16_t> out(static_cast<size_t>(count));
  buffer.Render(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(count) * 2);
  return out;
}

}  // namespace audiotest
