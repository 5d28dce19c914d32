#include "http/ip_camera_receive.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/timer_service.h"

CIPCameraReceive::CIPCameraReceive(std::string url, uint32_t receiveBufferSize, uint32_t connectTimeoutMs,
                                   CIPCameraReceiveNotify* notify)
    : notify_(notify), url_(std::move(url)), receiveBufferSize_(receiveBufferSize),
      connectTimeoutMs_(connectTimeoutMs) {}

CIPCameraReceive::~CIPCameraReceive() { Stop(); }

bool CIPCameraReceive::Start() {
  try {
    CAutoLock lk(lock_);
    abort_ = false;
    dead_ = false;
    if (!OpenConnection()) return false;
    if (reconnectTimerId_ == 0) {
      reconnectTimerId_ = CTimerService::Instance().SetTimer(
          kReconnectPeriodMs, kReconnectPeriodMs, true, [this](std::stop_token stop) { OnReconnectTimer(stop); });
    }
    return true;
  } catch (...) {
    return false;
  }
}

void CIPCameraReceive::Stop() {
  // First release a connect in progress (on the starting thread or in the
  // timer's reconnect), so that the lock below is not held for the connect
  // time limit.
  abort_ = true;
  CAutoLock lk(lock_);
  if (reconnectTimerId_ != 0) {
    // Waits for a callback in progress: it polls its stop token while it
    // waits for this lock, so the two cannot wait for each other.
    CTimerService::Instance().Cancel(reconnectTimerId_);
    reconnectTimerId_ = 0;
  }
  CloseConnection();
  connectionLost_ = false;
  dead_ = false;
}

bool CIPCameraReceive::OpenConnection() {
  connection_ = std::make_unique<CNetworkConnection>(this);
  if (connection_->Initialize(receiveBufferSize_)) {
    if (connection_->Open(url_, connectTimeoutMs_, &abort_)) return true;
    connection_->Close();
  }
  connection_.reset();
  return false;
}

void CIPCameraReceive::CloseConnection() {
  if (!connection_) return;
  connection_->Close();
  connection_.reset();
}

void CIPCameraReceive::OnData(const uint8_t* bytes, int32_t count) {
  if (bytes == nullptr || count == 0) return;
  try {
    notify_->OnData(bytes, count);
  } catch (...) {
    // The next chunk is still delivered.
  }
}

void CIPCameraReceive::OnClosed() { connectionLost_ = true; }

void CIPCameraReceive::OnReconnectTimer(std::stop_token stop) {
  if (!connectionLost_) return;
  if (!LockUnlessStopped(lock_, stop)) return;
  std::unique_lock lk(lock_, std::adopt_lock);
  if (stop.stop_requested() || dead_ || !connectionLost_) return;
  try {
    CloseConnection();
    connectionLost_ = false;
    notify_->OnReconnect();
    if (!OpenConnection()) dead_ = true;
  } catch (...) {
    dead_ = true;
  }
}
