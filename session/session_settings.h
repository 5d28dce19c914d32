#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The settings a session is built with (read by the control at creation).
// The defaults here are the defaults of the stored settings too.
struct CSessionSettings {
  std::string dumpFileBase;
  uint32_t dumpMode = 0;
  uint32_t skipPFrames = 0;
  uint32_t imageBufferSize = 15000000;
  uint32_t audioBufferSize = 100000;
  uint32_t frameBufferSize = 5000000;
  uint32_t maxFrames = 20;
  uint32_t maxAudioJitterMs = 190;
};

// Every stored setting of a control: the session's and the two of the view.
struct CControlSettingValues : CSessionSettings {
  std::string rtpProtocol = "auto";  // "auto", "tcp" or "udp"
  std::string showStatistics = "0";  // "1" shows the overlay
};

// The key below which each setting is the unnamed value of its own key
// ("<ProgID>\RtpProtocol" ...).
inline constexpr const char* kControlProgId = "TavrelIPCam1.VideoControl.2";

// How a stored value is read and repaired.
enum class ESettingKind {
  Choice,         // a string that must be one of `choices`; always written back
  Text,           // any string; written back when empty
  Number,         // a number; written back when 0
  NumberAtLeast,  // a number raised to `minimum`; always written back
};

struct CSettingDef {
  std::string_view name;
  ESettingKind kind;
  std::string_view choices;  // Choice: the allowed values, separated by '|'
  uint32_t minimum;          // NumberAtLeast
  std::string CControlSettingValues::*text;
  uint32_t CControlSettingValues::*number;

  bool IsText() const { return text != nullptr; }
};

// The ten settings in the order they are read.
inline constexpr CSettingDef kControlSettings[] = {
    {"RtpProtocol", ESettingKind::Choice, "auto|tcp|udp", 0, &CControlSettingValues::rtpProtocol, nullptr},
    {"ShowStatistics", ESettingKind::Choice, "0|1", 0, &CControlSettingValues::showStatistics, nullptr},
    {"DumpFileBase", ESettingKind::Text, "", 0, &CControlSettingValues::dumpFileBase, nullptr},
    {"DumpMode", ESettingKind::Number, "", 0, nullptr, &CControlSettingValues::dumpMode},
    {"SkipPFrames", ESettingKind::Number, "", 0, nullptr, &CControlSettingValues::skipPFrames},
    {"ImageBufferSize", ESettingKind::NumberAtLeast, "", 15000000, nullptr, &CControlSettingValues::imageBufferSize},
    {"AudioBufferSize", ESettingKind::NumberAtLeast, "", 100000, nullptr, &CControlSettingValues::audioBufferSize},
    {"FrameBufferSize", ESettingKind::NumberAtLeast, "", 5000000, nullptr, &CControlSettingValues::frameBufferSize},
    {"MaxFrames", ESettingKind::NumberAtLeast, "", 20, nullptr, &CControlSettingValues::maxFrames},
    {"MaxAudioJitter_ms", ESettingKind::NumberAtLeast, "", 60, nullptr, &CControlSettingValues::maxAudioJitterMs},
};

// The entry of that name, or null.
inline const CSettingDef* FindControlSetting(std::string_view name) {
  for (const CSettingDef& s : kControlSettings)
    if (s.name == name) return &s;
  return nullptr;
}

// True when `value` is one of the '|'-separated `choices`.
inline bool IsChoice(std::string_view choices, std::string_view value) {
  while (true) {
    const size_t bar = choices.find('|');
    if (choices.substr(0, bar) == value) return true;
    if (bar == std::string_view::npos) return false;
    choices.remove_prefix(bar + 1);
  }
}
