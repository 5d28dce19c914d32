#pragma once
#include <cstdint>
#include <string>

#include "platform/keystore/key_store.h"
#include "session/session_settings.h"

// The settings a control reads once when it is created (the table of
// session/session_settings.h). A missing, mistyped, too long or
// out-of-range value is repaired to its default (or raised to its minimum)
// and written back, so that after the first instance every key holds a value
// a person can edit.
struct CVideoControlSettings : CControlSettingValues {
  static constexpr const char* kProgId = kControlProgId;

  // Not empty when the store's file could not be read and was left alone:
  // the settings above are the defaults, kept in memory for this run.
  std::string storeProblem;

  // Reads, repairs and writes back under one lock of the store. Other store
  // failures leave the defaults and are not reported.
  static CVideoControlSettings Read(CKeyStore& store);

  const CSessionSettings& SessionSettings() const { return *this; }
};
