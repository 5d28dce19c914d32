// Camera frames (H.264 and H.265 NAL units, MPEG-4 and JPEG frames) through
// the recorder's picture builder and into a Matroska file on /dev/null: the
// builder's NAL unit and VOL parsing, libavcodec's parsers on its pictures
// and the muxer on the header bytes a camera chose.
//
// Input: byte 0 picks the codec (modulo 4: H.264, H.265, MPEG-4, JPEG); the
// rest is frames separated by "FRAME". A frame whose first byte is 0xFF
// starts a new connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "record/access_unit_builder.h"
#include "record/recording_file.h"

namespace {
constexpr std::string_view kSeparator = "FRAME";
constexpr int kMaxFrames = 32;
constexpr const char* kTypes[] = {"video/h264", "video/h265", "video/mp4v-es", "video/jpeg"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* type = kTypes[data[0] % 4];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  CAccessUnitBuilder builder;
  std::vector<CRecordedUnitPtr> units;
  size_t added = 0, at = 0;
  for (int n = 0; n < kMaxFrames && at < rest.size(); ++n) {
    size_t end = rest.find(kSeparator, at);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view bytes = rest.substr(at, end - at);
    at = end + kSeparator.size();
    if (bytes.empty()) continue;
    CFrame frame;
    if (!frame.Init(type, n * 40000, static_cast<int32_t>(bytes.size()))) continue;
    frame.Append(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    added += bytes.size();
    builder.Add(frame, n * 40000, n * 40000, static_cast<uint8_t>(bytes[0]) == 0xFF, units);
  }
  builder.Flush(units);

  // Pictures hold the bytes they were given and no more; a key picture
  // carries its shape.
  size_t emitted = 0;
  for (const auto& unit : units) {
    if (unit->data.empty()) std::abort();
    if (unit->key && !unit->shape) std::abort();
    emitted += unit->data.size();
  }
  if (emitted > added) std::abort();

  const CRecordedUnit* key = nullptr;
  for (const auto& unit : units)
    if (unit->key) {
      key = unit.get();
      break;
    }
  if (!key) return 0;
  CRecordingFile file;
  std::string error;
  if (!file.Open("/dev/null", &error) || !file.WriteHeader(key->shape.get(), nullptr, &error)) return 0;
  int64_t pts = 0;
  for (const auto& unit : units)
    if (!file.Write(*unit, pts, pts, &error)) break;
    else pts += 40000;
  file.Close(&error);
  return 0;
}
