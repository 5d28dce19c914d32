#include "http/http_client_connection.h"

bool CHTTPClientConnection::Initialize(CReceiverParams params) {
  params_ = std::move(params);
  initialized_ = parser_.Initialize(params_.frameBufferSize);
  return initialized_;
}

std::string CHTTPClientConnection::WithAudioRequest(const std::string& url) {
  if (url.find("audio") != std::string::npos) return url;
  // Without a query an "&" would name another, missing resource.
  return url + (url.find('?') == std::string::npos ? "?audio" : "&audio");
}

bool CHTTPClientConnection::Start() {
  if (transport_) return false;
  params_.url = WithAudioRequest(params_.url);
  // No receive thread runs yet: a new connection starts a new response.
  parser_.Reset();
  transport_ = std::make_unique<CIPCameraReceive>(params_.url, kReceiveBufferSize, kConnectTimeoutMs, this);
  return transport_->Start();
}

bool CHTTPClientConnection::Stop() {
  if (transport_) {
    transport_->Stop();
    transport_.reset();
  }
  return true;
}

void CHTTPClientConnection::OnData(const uint8_t* bytes, int32_t count) {
  if (!initialized_ || bytes == nullptr || count <= 0) return;
  size_t left = static_cast<size_t>(count);
  CMultipartParser::CPart part;
  while (left > 0) {
    const size_t taken = parser_.Append(bytes, left);
    bytes += taken;
    left -= taken;
    while (parser_.ParsePart(part)) {
      // A part without a sink is consumed all the same, so the stream goes on.
      const auto sink = params_.sinks.find(part.mediaType);
      if (sink == params_.sinks.end() || sink->second == nullptr) continue;
      CFrameInfo info;
      info.mediaType = part.mediaType;
      info.timestamp = 0;
      info.data = part.body;
      info.size = part.size;
      sink->second->PushFrame(info);
    }
  }
}

void CHTTPClientConnection::OnReconnect() { parser_.Reset(); }
