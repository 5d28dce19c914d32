/*
 * Steps the pause schedule of each failure kind.
 */
#include "session/reconnect_policy.h"

#include <algorithm>

namespace {
uint32_t Advance(uint32_t& next, const CBackoff& backoff) {
  const uint32_t pause = std::min(next, backoff.maxMs);
  // With kRtspFaults the pauses are 500, 1000, 2000, 4000, 8000, then 10000 for good, as 8000 is
  // at least half the maximum; this check also keeps pause * 2 from overflowing.
  next = pause >= backoff.maxMs / 2 ? backoff.maxMs : pause * 2;
  return pause;
}
}  // namespace

uint32_t CReconnectPolicy::NextPauseMs(EConnectFailure failure) {
  return failure == EConnectFailure::Refusal ? Advance(nextRefusalMs_, refusals_) : Advance(nextFaultMs_, faults_);
}

void CReconnectPolicy::Reset() {
  nextFaultMs_ = faults_.firstMs;
  nextRefusalMs_ = refusals_.firstMs;
}
