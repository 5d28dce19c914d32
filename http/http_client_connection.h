#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "http/ip_camera_receive.h"
#include "http/multipart_parser.h"
#include "session/stream_receiver.h"

// The stream receiver of HTTP cameras: requests the camera's endless
// multipart answer (audio included) and hands the body of every part to the
// sink registered for its media type.
class CHTTPClientConnection : public CIPCameraReceiveNotify, public IStreamReceiver {
 public:
  static constexpr uint32_t kReceiveBufferSize = 10000;
  static constexpr uint32_t kConnectTimeoutMs = 5000;

  CHTTPClientConnection() = default;
  // Stops a transport the owner left running, before the parser it feeds goes.
  ~CHTTPClientConnection() override { Stop(); }

  bool Initialize(CReceiverParams params) override;
  bool Start() override;
  bool Stop() override;

  // On the transport's receive thread.
  void OnData(const uint8_t* bytes, int32_t count) override;
  // On the reconnect timer's thread, while no receive thread runs.
  void OnReconnect() override;

  // The URL as requested, with the audio request added.
  const std::string& Url() const { return params_.url; }
  // The URL with the audio request added unless it already asks for audio.
  static std::string WithAudioRequest(const std::string& url);

 private:
  std::unique_ptr<CIPCameraReceive> transport_;
  CReceiverParams params_;
  CMultipartParser parser_;
  bool initialized_ = false;
};
