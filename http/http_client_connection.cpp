/*
 * Feeds the transport's bytes through the multipart parser and turns each read into a verdict the
 * transport acts on: Media when a part reached a registered sink, Refused with the parser's reason
 * and the WWW-Authenticate values, and a dropped-size notice when a part was too large. Initialize
 * must come before Start; until the parser initializes, OnData and OnEnd return an empty verdict.
 * Start rewrites the URL with the audio request before handing it to a new transport. OnReconnect
 * resets the parser and marks every sink discontinuous between connections.
 */
#include "http/http_client_connection.h"

#include "http/auth_challenge.h"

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
  // Start while a transport exists returns false and leaves the URL as it is.
  if (transport_) return false;
  params_.url = WithAudioRequest(params_.url);
  transport_ = std::make_unique<CIPCameraReceive>(params_.url, settings_, this, params_.status, params_.logins,
                                                  params_.certificatePin);
  return transport_->Start();
}

bool CHTTPClientConnection::Stop() {
  if (transport_) {
    transport_->Stop();
    transport_.reset();
  }
  return true;
}

CAnswerVerdict CHTTPClientConnection::OnData(const uint8_t* bytes, int32_t count) {
  CAnswerVerdict verdict;
  if (!initialized_ || bytes == nullptr || count <= 0) return verdict;
  size_t left = static_cast<size_t>(count);
  CMultipartParser::CPart part;
  while (left > 0) {
    // Append may take only part of the bytes; the rest is offered again after the complete parts
    // have been handed out.
    const size_t taken = parser_.Append(bytes, left);
    bytes += taken;
    left -= taken;
    while (parser_.ParsePart(part)) {
      // A part without a sink is consumed all the same, so the stream goes
      // on; but it shows nothing, so it does not count as media.
      const auto sink = params_.sinks.find(part.mediaType);
      if (sink == params_.sinks.end() || sink->second == nullptr) continue;
      verdict.kind = CAnswerVerdict::Media;
      CFrameInfo info;
      info.mediaType = part.mediaType;
      info.timestamp = 0;
      info.data = part.body;
      info.size = part.size;
      sink->second->PushFrame(info);
    }
    if (const uint64_t dropped = parser_.TakeDroppedSize(); dropped > 0)
      verdict.dropped = StatusText::TooLarge(dropped, params_.frameBufferSize);
    // A refusal ends the read at once, and any bytes not yet appended are left unread.
    if (!parser_.Refusal().empty()) return RefusalVerdict();
  }
  return verdict;
}

CAnswerVerdict CHTTPClientConnection::OnEnd() {
  if (!initialized_) return {};
  parser_.Finish();
  return parser_.Refusal().empty() ? CAnswerVerdict() : RefusalVerdict();
}

CAnswerVerdict CHTTPClientConnection::RefusalVerdict() const {
  CAnswerVerdict verdict;
  verdict.kind = CAnswerVerdict::Refused;
  verdict.reason = parser_.Refusal();
  verdict.challenges = CAuthChallenge::HeaderValues(parser_.RefusalHeader(), "WWW-Authenticate");
  return verdict;
}

void CHTTPClientConnection::OnReconnect() {
  parser_.Reset();
  for (const auto& [type, sink] : params_.sinks)
    if (sink != nullptr) sink->MarkDiscontinuity();
}
