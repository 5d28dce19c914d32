#pragma once
#include <cstdint>

// Why the last attempt to reach a camera ended.
enum class EConnectFailure {
  Fault,    // lost connection, failed connect, stall: the camera may be back any moment
  Refusal,  // the camera answered and said no (401, 403, 404, 503 ...): retrying fast locks accounts
};

// One pause schedule: the first pause, doubled after every failure up to the last.
struct CBackoff {
  uint32_t firstMs;
  uint32_t maxMs;
};

// When to try a camera again. Never gives up: every failure yields a pause,
// doubling per kind of failure, and the first delivered media resets both
// schedules. Pure arithmetic, so that both receivers share it; each receiver
// waits out the pause in its own way (a condition wait, a main-loop timeout).
// Not thread-safe: owned by the one thread that makes the attempts.
class CReconnectPolicy {
 public:
  // A camera that restarts shows pictures again within about 2 s.
  static constexpr CBackoff kHttpFaults{100, 2000};
  // An RTSP set-up costs several round trips: start slower.
  static constexpr CBackoff kRtspFaults{500, 10000};
  // Cameras that lock an account after failed logins must see few of them.
  static constexpr CBackoff kRefusals{1000, 30000};
  // An established stream that delivers nothing for this long is given up.
  static constexpr uint32_t kStallTimeoutMs = 10000;

  CReconnectPolicy(CBackoff faults, CBackoff refusals) : faults_(faults), refusals_(refusals) { Reset(); }

  // The pause before the next attempt after a failure of this kind.
  uint32_t NextPauseMs(EConnectFailure failure);
  // Media arrived: the next failure starts both schedules from the beginning.
  void Reset();

 private:
  CBackoff faults_;
  CBackoff refusals_;
  uint32_t nextFaultMs_ = 0;
  uint32_t nextRefusalMs_ = 0;
};
