#pragma once
#include <cstdint>
#include <string_view>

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
