#pragma once
#include <cstdint>
#include <string_view>

#include "audio/g711_codec.h"

enum class EAudioCoding {
  Linear,           // 16-bit samples in host order ("raw")
  LinearBigEndian,  // 16-bit samples in network order ("l16")
  ULaw,             // G.711 mu-law ("pcmu")
  ALaw,             // G.711 A-law ("pcma")
};

struct CAudioFormat {
  EAudioCoding coding = EAudioCoding::ULaw;
  int32_t rate = 8000;
  int32_t channels = 1;
  int32_t bytesPerSample = 1;
};

// The format of an audio frame from its codec name: the first row of the
// table whose name the codec contains (case-sensitive), "raw" and "l16" at
// 16000 Hz, "pcmu" and "pcma" at 8000 Hz. MIME parameters after the name
// override rate and channels ("l16;rate=8000;channels=2", as an RTSP
// receiver forms it from the SDP's rtpmap); a value out of range is ignored.
// False for every other codec.
bool AudioFormatOf(std::string_view codec, CAudioFormat* format);

// Turns one payload of that format into mono 16-bit samples in out (at most
// capacity of them; a longer payload is cut): G.711 expansion with codec,
// byte swap of L16, a copy of raw samples, interleaved channels mixed down.
// The payload is only read, and need not be aligned. Returns the count.
int32_t ConvertAudioSamples(const uint8_t* data, uint32_t size, const CAudioFormat& format, CG711Codec& codec,
                            int16_t* out, int32_t capacity);
