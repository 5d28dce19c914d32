#include <gtest/gtest.h>

#include "audio/audio_format.h"

namespace {

struct Case {
  const char* codec;
  bool known;
  EAudioCoding coding;
  int32_t rate;
  int32_t channels;
};

TEST(AudioFormat, CodecTableAndMimeParameters) {
  const Case cases[] = {
      {"raw", true, EAudioCoding::Linear, 16000, 1},
      {"l16", true, EAudioCoding::LinearBigEndian, 16000, 1},
      {"pcmu", true, EAudioCoding::ULaw, 8000, 1},
      {"pcma", true, EAudioCoding::ALaw, 8000, 1},
      {"x-pcmu-raw", true, EAudioCoding::Linear, 16000, 1},  // rows are substrings, tried in order
      {"PCMU", false, {}, 0, 0},                             // case-sensitive
      {"mpeg4-generic", false, {}, 0, 0},
      {"", false, {}, 0, 0},
      // An RTSP camera's rtpmap: the rate and channels of the SDP.
      {"l16;rate=8000", true, EAudioCoding::LinearBigEndian, 8000, 1},
      {"l16; rate=44100; channels=2", true, EAudioCoding::LinearBigEndian, 44100, 2},
      {"l16;RATE=22050", true, EAudioCoding::LinearBigEndian, 22050, 1},
      // Values that cannot be meant keep the table's.
      {"l16;rate=0", true, EAudioCoding::LinearBigEndian, 16000, 1},
      {"l16;rate=99999999999", true, EAudioCoding::LinearBigEndian, 16000, 1},
      {"l16;rate=8000x;channels=0", true, EAudioCoding::LinearBigEndian, 16000, 1},
      {"pcmu;channels=9;;=;rate", true, EAudioCoding::ULaw, 8000, 1},
      {"x;pcmu", false, {}, 0, 0},  // a parameter is no codec name
  };
  for (const auto& c : cases) {
    CAudioFormat f;
    const bool known = AudioFormatOf(c.codec, &f);
    EXPECT_EQ(known, c.known) << c.codec;
    if (!known || !c.known) continue;
    EXPECT_EQ(f.coding, c.coding) << c.codec;
    EXPECT_EQ(f.rate, c.rate) << c.codec;
    EXPECT_EQ(f.channels, c.channels) << c.codec;
  }
}

}  // namespace
