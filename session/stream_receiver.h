#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "session/connection_status.h"
#include "session/data_sink.h"
#include "session/login_memory.h"

// What a receiver needs to run: the URL (UTF-8), the transport choice, the
// reassembly size, the sinks by exact media type and where to report the
// connection state (neither owned; status may be null).
struct CReceiverParams {
  std::string url;
  bool useTcp = false;
  uint32_t frameBufferSize = 0;
  std::map<std::string, IDataSink*> sinks;
  CConnectionStatus* status = nullptr;
  // The SHA-256 of the one TLS certificate to accept (64 lower-case hex
  // digits), or empty: the system's CA store decides.
  std::string certificatePin;
  // What the control's cameras asked for to log in, across its sessions
  // (not owned; may be null: each session then starts knowing nothing).
  CLoginMemory* logins = nullptr;
};

class IStreamReceiver {
 public:
  virtual ~IStreamReceiver() = default;
  virtual bool Initialize(CReceiverParams params) = 0;
  virtual bool Start() = 0;
  // When Stop returns, no thread of the receiver calls a sink any more.
  virtual bool Stop() = 0;
};
