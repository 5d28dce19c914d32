#include "control/module/video_control_settings.h"

#include <optional>

#include "platform/com/bstr.h"

namespace {
// What a reader with a two-character name buffer and a 510-byte data buffer
// gets: the key's first value, if its name has at most one character.
std::optional<CKeyValue> FirstValue(CKeyTree& tree, const std::string& key) {
  tree.CreateKey(key);
  const auto* values = tree.Values(key);
  if (!values || values->empty()) return std::nullopt;
  const CKeyValue& v = values->front();
  if (Utf16FromUtf8(v.name).size() > 1) return std::nullopt;
  return v;
}

std::optional<std::string> ReadString(CKeyTree& tree, const std::string& key) {
  const auto v = FirstValue(tree, key);
  if (!v || v->type != EKeyValueType::String) return std::nullopt;
  // The text ends at the first zero, as a C string would.
  std::string text = v->text.substr(0, v->text.find('\0'));
  if (Utf16FromUtf8(text).size() > 254) return std::nullopt;
  return text;
}

std::optional<uint32_t> ReadNumber(CKeyTree& tree, const std::string& key) {
  const auto v = FirstValue(tree, key);
  if (!v || v->type != EKeyValueType::Number) return std::nullopt;
  return v->number;
}

// A string setting that must be one of a few values.
void ReadChoice(CKeyTree& tree, const std::string& key, std::initializer_list<const char*> allowed,
                std::string& value) {
  const auto read = ReadString(tree, key);
  if (read) {
    for (const char* a : allowed) {
      if (*read == a) {
        value = *read;
        return;
      }
    }
  }
  tree.SetValue(key, CKeyValue::String("", value));
}

void ReadNumberAtLeast(CKeyTree& tree, const std::string& key, uint32_t minimum, uint32_t& value) {
  const auto read = ReadNumber(tree, key);
  if (read) value = *read < minimum ? minimum : *read;
  tree.SetValue(key, CKeyValue::Number("", value));
}


// Reads every setting in order, writing repaired values into the tree.
void ReadAll(CKeyTree& tree, CVideoControlSettings& s) {
  const auto path = [](const char* name) { return std::string(CVideoControlSettings::kProgId) + "\\" + name; };
  s = CVideoControlSettings();
  ReadChoice(tree, path("RtpProtocol"), {"auto", "tcp", "udp"}, s.rtpProtocol);
  ReadChoice(tree, path("ShowStatistics"), {"0", "1"}, s.showStatistics);
  if (const auto base = ReadString(tree, path("DumpFileBase"))) s.dumpFileBase = *base;
  if (s.dumpFileBase.empty()) tree.SetValue(path("DumpFileBase"), CKeyValue::String("", ""));
  if (const auto mode = ReadNumber(tree, path("DumpMode"))) s.dumpMode = *mode;
  if (s.dumpMode == 0) tree.SetValue(path("DumpMode"), CKeyValue::Number("", 0));
  if (const auto skip = ReadNumber(tree, path("SkipPFrames"))) s.skipPFrames = *skip;
  if (s.skipPFrames == 0) tree.SetValue(path("SkipPFrames"), CKeyValue::Number("", 0));
  ReadNumberAtLeast(tree, path("ImageBufferSize"), 15000000, s.imageBufferSize);
  ReadNumberAtLeast(tree, path("AudioBufferSize"), 100000, s.audioBufferSize);
  ReadNumberAtLeast(tree, path("FrameBufferSize"), 5000000, s.frameBufferSize);
  ReadNumberAtLeast(tree, path("MaxFrames"), 20, s.maxFrames);
  ReadNumberAtLeast(tree, path("MaxAudioJitter_ms"), 60, s.maxAudioJitterMs);
}
}  // namespace

CVideoControlSettings CVideoControlSettings::Read(CKeyStore& store) {
  CVideoControlSettings s;
  if (store.Update([&](CKeyTree& tree) { ReadAll(tree, s); })) return s;
  // The store cannot be written: use what it holds, repaired in memory only.
  CKeyTree tree = store.Load();
  ReadAll(tree, s);
  s.storeProblem = store.ReadOnlyReason();
  return s;
}

CSessionSettings CVideoControlSettings::SessionSettings() const {
  CSessionSettings s;
  s.dumpFileBase = dumpFileBase;
  s.dumpMode = int32_t(dumpMode);
  s.skipPFrames = int32_t(skipPFrames);
  s.imageBufferSize = imageBufferSize;
  s.audioBufferSize = audioBufferSize;
  s.frameBufferSize = frameBufferSize;
  s.maxFrames = maxFrames;
  s.maxAudioJitterMs = maxAudioJitterMs;
  return s;
}
