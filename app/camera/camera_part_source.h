#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/camera/test_picture.h"

// The kinds of part the test camera sends.
enum class EPartKind { Jpeg, I420, Nv12, Pcmu, Pcma, RawAudio };

// Media type of a kind ("image/jpeg", "image/x-raw", "audio/pcmu" ...).
const char* MediaTypeOf(EPartKind kind);
// "jpeg", "i420", "nv12", "pcmu", "pcma", "raw" <-> kind.
bool ParsePartKind(const std::string& name, EPartKind& kind);

// Makes the bodies of the test camera's parts. Tick n gives video frame n
// (the picture of test_picture.h) and the audio of the n-th frame interval:
// a 1000 Hz tone, amplitude 8000, phase running on from tick to tick. Bodies
// depend only on the kind, the tick and the settings, so a test can build the
// bytes it expects.
class CCameraPartSource {
 public:
  static constexpr int kToneHz = 1000;
  static constexpr int kToneAmplitude = 8000;
  static constexpr int kG711Rate = 8000;
  static constexpr int kRawAudioRate = 16000;

  CCameraPartSource(int width, int height, int fps, int jpegQuality = 4, test_picture::CTint tint = {});
  ~CCameraPartSource();
  CCameraPartSource(const CCameraPartSource&) = delete;
  CCameraPartSource& operator=(const CCameraPartSource&) = delete;

  // Empty when the JPEG encoder fails.
  std::vector<uint8_t> Body(EPartKind kind, uint32_t tick);

  // The tone's linear sample number i at the given rate.
  static int16_t ToneSample(int rate, uint64_t i);
  // Samples of tick n at the given rate and frame rate: [first, first + count).
  static void TickSamples(int rate, int fps, uint32_t tick, uint64_t& first, uint32_t& count);

  static uint8_t LinearToUlaw(int16_t sample);
  static uint8_t LinearToAlaw(int16_t sample);

 private:
  std::vector<uint8_t> Jpeg(uint32_t tick);
  std::vector<uint8_t> Raw(bool nv12, uint32_t tick);
  std::vector<uint8_t> Audio(EPartKind kind, uint32_t tick);

  struct CEncoder;
  const int width_, height_, fps_, jpegQuality_;
  const test_picture::CTint tint_;
  std::unique_ptr<CEncoder> encoder_;
};
