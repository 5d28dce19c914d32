/*
 * Maps an audio codec name, with optional MIME parameters, to a sample format, and turns a payload
 * of that format into mono 16-bit samples. AudioFormatOf picks the first table row whose name
 * occurs in the codec text, then lets the parameters override rate and channels.
 * ConvertAudioSamples decodes into the caller's buffer and then mixes interleaved channels down in
 * place.
 */
#include "audio/audio_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/ascii_text.h"

namespace {

// Default format for one codec name; every row starts as mono.
struct CCodecRow {
  const char* name;
  EAudioCoding coding;
  int32_t rate;
  int32_t bytesPerSample;
};

// Tried in this order: "raw" before the others, as a name may contain more than one.
constexpr CCodecRow kCodecs[] = {
    {"raw", EAudioCoding::Linear, 16000, 2},
    {"l16", EAudioCoding::LinearBigEndian, 16000, 2},
    {"pcmu", EAudioCoding::ULaw, 8000, 1},
    {"pcma", EAudioCoding::ALaw, 8000, 1},
};

constexpr int32_t kMinRate = 1000;
constexpr int32_t kMaxRate = 192000;
constexpr int32_t kMaxChannels = 8;

// The whole text must be a decimal number within [min, max]; otherwise *value is left alone, so
// "rate=200000" keeps the row's 16000.
bool ReadNumber(std::string_view text, int32_t min, int32_t max, int32_t* value) {
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  *value = v;
  return true;
}

// Parts without '=' and unknown names are skipped; a repeated name is read again, so its last
// valid value wins.
void ApplyParameters(std::string_view params, CAudioFormat* format) {
  while (!params.empty()) {
    const auto semicolon = params.find(';');
    const std::string_view param = TrimAscii(params.substr(0, semicolon));
    // With no semicolon left, the rest becomes empty and the loop ends after this part.
    params = semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = TrimAscii(param.substr(0, eq)), value = TrimAscii(param.substr(eq + 1));
    if (EqualsNoCase(name, "rate"))
      ReadNumber(value, kMinRate, kMaxRate, &format->rate);
    else if (EqualsNoCase(name, "channels"))
      ReadNumber(value, 1, kMaxChannels, &format->channels);
  }
}

}  // namespace

// Only the text before the first ';' is searched, case-sensitively: "l16;rate=8000;channels=2"
// gives big-endian L16 at 8000 Hz, 2 channels, 2 bytes a sample.
bool AudioFormatOf(std::string_view codec, CAudioFormat* format) {
  const auto semicolon = codec.find(';');
  const std::string_view name = codec.substr(0, semicolon);
  for (const CCodecRow& row : kCodecs) {
    if (name.find(row.name) == std::string_view::npos) continue;
    *format = CAudioFormat{row.coding, row.rate, 1, row.bytesPerSample};
    if (semicolon != std::string_view::npos) ApplyParameters(codec.substr(semicolon + 1), format);
    return true;
  }
  return false;
}

int32_t ConvertAudioSamples(const uint8_t* data, uint32_t size, const CAudioFormat& format, CG711Codec& codec,
                            int16_t* out, int32_t capacity) {
  if (data == nullptr || out == nullptr || capacity <= 0 || format.bytesPerSample <= 0 || format.channels <= 0)
    return 0;
  // A trailing partial sample is dropped: 5 bytes of L16 make 2 samples.
  const uint32_t payloadSamples = size / static_cast<uint32_t>(format.bytesPerSample);
  // n counts samples of all channels together, capped by capacity.
  int32_t n = static_cast<int32_t>(std::min<uint32_t>(payloadSamples, static_cast<uint32_t>(capacity)));
  if (n <= 0) return 0;
  switch (format.coding) {
    case EAudioCoding::Linear:
      // memcpy, not a cast, since the payload need not be aligned.
      std::memcpy(out, data, static_cast<size_t>(n) * 2);
      break;
    case EAudioCoding::LinearBigEndian:
      // High byte first.
      for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>((data[2 * i] << 8) | data[2 * i + 1]);
      break;
    case EAudioCoding::ULaw:
    case EAudioCoding::ALaw:
      // The codec's law is set from each payload's coding before decoding.
      codec.SetALaw(format.coding == EAudioCoding::ALaw);
      codec.Decode(data, out, n);
      break;
  }
  // Mixing in place is possible because frame f is read from index f*channels or later, never
  // before f. Stereo n = 5 gives 2 frames; the odd sample is lost.
  if (format.channels > 1) {
    const int32_t frames = n / format.channels;
    for (int32_t f = 0; f < frames; ++f) {
      int32_t sum = 0;
      for (int32_t c = 0; c < format.channels; ++c) sum += out[f * format.channels + c];
      // Integer division truncates toward zero.
      out[f] = static_cast<int16_t>(sum / format.channels);
    }
    n = frames;
  }
  return n;
}
