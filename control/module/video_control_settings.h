#pragma once
#include <cstdint>
#include <string>

#include "platform/keystore/key_store.h"
#include "session/session_controller.h"

// The ten settings a control reads once when it is created, each from the
// unnamed value of its own key below the ProgID ("<ProgID>\RtpProtocol" ...).
// A missing, mistyped, too long or out-of-range value is repaired to its
// default (or raised to its minimum) and written back, so that after the
// first instance every key holds a value a person can edit.
struct CVideoControlSettings {
  static constexpr const char* kProgId = "TavrelIPCam1.VideoControl.2";

  std::string rtpProtocol = "auto";  // "auto", "tcp" or "udp"
  std::string showStatistics = "0";  // "1" shows the overlay
  std::string dumpFileBase;
  uint32_t dumpMode = 0;
  uint32_t skipPFrames = 0;
  uint32_t imageBufferSize = 15000000;
  uint32_t audioBufferSize = 100000;
  uint32_t frameBufferSize = 5000000;
  uint32_t maxFrames = 20;
  uint32_t maxAudioJitterMs = 190;

  // Not empty when the store's file could not be read and was left alone:
  // the settings above are the defaults, kept in memory for this run.
  std::string storeProblem;

  // Reads, repairs and writes back under one lock of the store. Other store
  // failures leave the defaults and are not reported.
  static CVideoControlSettings Read(CKeyStore& store);

  CSessionSettings SessionSettings() const;
};
