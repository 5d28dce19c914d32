#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "http/ip_camera_receive.h"
#include "http/multipart_parser.h"
#include "session/stream_receiver.h"

// The stream receiver of HTTP cameras: requests the camera's endless
// multipart answer (audio included) and hands the body of every part to the
// sink registered for its media type. The transport keeps the camera
// connected and reports to params.status; this class tells it what each
// answer means (parts arriving, or a refusal).
class CHTTPClientConnection : public CIPCameraReceiveNotify, public IStreamReceiver {
 public:
  // Tests shorten the transport's times; the product uses the defaults.
  explicit CHTTPClientConnection(CTransportSettings settings = {}) : settings_(std::move(settings)) {}
  // Stops a transport the owner left running, before the parser it feeds goes.
  ~CHTTPClientConnection() override { Stop(); }

  bool Initialize(CReceiverParams params) override;
  // Returns at once: the transport connects on its own thread. False only for
  // a URL that names no camera (or when already started).
  bool Start() override;
  bool Stop() override;

  // On the transport's receive thread.
  CAnswerVerdict OnData(const uint8_t* bytes, int32_t count) override;
  CAnswerVerdict OnEnd() override;
  // On the transport's thread before every connection, while no receive thread runs.
  void OnReconnect() override;

  // The URL as requested, with the audio request added.
  const std::string& Url() const { return params_.url; }
  // The URL with the audio request added unless it already asks for audio.
  static std::string WithAudioRequest(const std::string& url);

 private:
  // The parser's refusal, with the challenges of its header.
  CAnswerVerdict RefusalVerdict() const;

  const CTransportSettings settings_;

  // Owner's thread (Initialize, Start, Stop); the transport's threads read
  // params_ and initialized_ only between Start and Stop.
  std::unique_ptr<CIPCameraReceive> transport_;
  CReceiverParams params_;
  bool initialized_ = false;

  // Transport's threads only: the receive thread, and OnReconnect while no
  // receive thread runs.
  CMultipartParser parser_;
};
