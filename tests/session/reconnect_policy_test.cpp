/*
 * Tests the pause schedules of CReconnectPolicy, plus the retry texts and change notification of
 * CConnectionStatus. Pauses collects successive NextPauseMs results for one failure kind, so a
 * whole schedule can be compared at once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "session/connection_status.h"
#include "session/reconnect_policy.h"

namespace {
// Each call advances the policy's count for that kind, so collecting pauses changes the policy.
std::vector<uint32_t> Pauses(CReconnectPolicy& policy, EConnectFailure failure, int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(policy.NextPauseMs(failure));
  return out;
}
}  // namespace

TEST(ReconnectPolicy, PausesDoubleUpToTheirCapPerKindAndResetTogether) {
  CReconnectPolicy policy(CReconnectPolicy::kHttpFaults, CReconnectPolicy::kRefusals);
  // Faults start at 100 ms and refusals at 1000 ms. Each kind doubles up to its own cap of 2000 or
  // 30000 and keeps its own count. Reset returns both kinds to their first pause.
  EXPECT_EQ(Pauses(policy, EConnectFailure::Fault, 7), (std::vector<uint32_t>{100, 200, 400, 800, 1600, 2000, 2000}));
  EXPECT_EQ(Pauses(policy, EConnectFailure::Refusal, 7),
            (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  policy.Reset();
  EXPECT_EQ(policy.NextPauseMs(EConnectFailure::Fault), 100u);
  EXPECT_EQ(policy.NextPauseMs(EConnectFailure::Refusal), 1000u);

  CReconnectPolicy rtsp(CReconnectPolicy::kRtspFaults, CReconnectPolicy::kRefusals);
  // The RTSP fault table starts at 500 ms and caps at 10000 ms.
  EXPECT_EQ(Pauses(rtsp, EConnectFailure::Fault, 6), (std::vector<uint32_t>{500, 1000, 2000, 4000, 8000, 10000}));
}

TEST(ConnectionStatus, RetryTextsAndObserverOnChangeOnly) {
  struct Case {
    uint32_t ms;
    const char* text;
  };
  // Below 1 s the text shows one decimal, and even 40 ms still shows as 0.1 s. From 1 s on it
  // shows whole seconds, so 1600 ms reads as 2 s.
  for (const Case& c : {Case{100, "refused, retrying in 0.1 s"}, Case{40, "refused, retrying in 0.1 s"},
                        Case{500, "refused, retrying in 0.5 s"}, Case{1000, "refused, retrying in 1 s"},
                        Case{1600, "refused, retrying in 2 s"}, Case{30000, "refused, retrying in 30 s"}}) {
    EXPECT_EQ(StatusText::Retrying("refused", c.ms), c.text) << c.ms;
  }
  CConnectionStatus status;
  int changes = 0;
  // Setting the same text twice calls the observer once, so three Sets give 2 changes.
  status.SetObserver([&] { ++changes; });
  status.Set("connecting");
  status.Set("connecting");
  status.Set("playing");
  EXPECT_EQ(status.Text(), "playing");
  EXPECT_EQ(changes, 2);

  // The video channel's wait shows only while the receiver says "playing".
  status.SetWaitingForKeyFrame(true);
  EXPECT_EQ(status.Text(), "waiting for a key frame");
  EXPECT_EQ(changes, 3);
  // The retry text replaces the wait text as the 4th change. Clearing the flag under it changes
  // nothing.
  status.Set("stalled, retrying in 1 s");
  EXPECT_EQ(status.Text(), "stalled, retrying in 1 s");
  status.SetWaitingForKeyFrame(false);
  EXPECT_EQ(changes, 4) << "no change to the text, no call";
  // Setting the flag under the retry text changes nothing. Set("playing") then shows the wait text
  // as the 5th change, and clearing the flag restores "playing" as the 6th.
  status.SetWaitingForKeyFrame(true);
  status.Set("playing");
  EXPECT_EQ(status.Text(), "waiting for a key frame");
  status.SetWaitingForKeyFrame(false);
  EXPECT_EQ(status.Text(), "playing");
  EXPECT_EQ(changes, 6);
}
