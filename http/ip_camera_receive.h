#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "http/network_connection.h"
#include "platform/critical_section.h"

class CIPCameraReceiveNotify {
 public:
  virtual ~CIPCameraReceiveNotify() = default;
  // Same meaning as CNetworkConnectionNotify::OnData.
  virtual void OnData(const uint8_t* bytes, int32_t count) = 0;
  // The lost connection is gone and a new one is about to be opened: the
  // bytes that follow start a new response. No OnData runs at the same time.
  virtual void OnReconnect() = 0;
};

// Supervises one camera connection: opens it, passes its chunks up and, when
// the camera drops it, replaces it once from a 100 ms periodic timer.
class CIPCameraReceive : public CNetworkConnectionNotify {
 public:
  static constexpr uint32_t kReconnectPeriodMs = 100;

  CIPCameraReceive(std::string url, uint32_t receiveBufferSize, uint32_t connectTimeoutMs,
                   CIPCameraReceiveNotify* notify);
  ~CIPCameraReceive() override;
  CIPCameraReceive(const CIPCameraReceive&) = delete;
  CIPCameraReceive& operator=(const CIPCameraReceive&) = delete;

  // Opens the first connection and arms the reconnect timer; false when it
  // cannot be opened. Stop may be called from another thread while Start is
  // still connecting and ends that connect.
  bool Start();
  void Stop();

  void OnData(const uint8_t* bytes, int32_t count) override;
  void OnClosed() override;

 private:
  bool OpenConnection();
  void CloseConnection();
  void OnReconnectTimer(std::stop_token stop);

  CCriticalSection lock_;
  std::unique_ptr<CNetworkConnection> connection_;
  std::atomic<bool> connectionLost_{false};
  uint32_t reconnectTimerId_ = 0;
  // After a failed replacement the timer stays armed but idle until Stop:
  // there is only ever one attempt per loss.
  bool dead_ = false;
  // Tells a pending connect to give up; set by Stop before it waits for the lock.
  std::atomic<bool> abort_{false};
  CIPCameraReceiveNotify* const notify_;
  const std::string url_;
  const uint32_t receiveBufferSize_;
  const uint32_t connectTimeoutMs_;
};
