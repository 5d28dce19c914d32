#pragma once
#include <cstddef>
#include <string_view>

#include "rtsp/control_url.h"

// GStreamer's RTSP client keeps the headers of its answers to itself: the
// DESCRIBE answer's base for control URLs (which it resolves the way cameras
// do not expect) and the session time-out of the SETUP answers (which it
// keeps alive only while RTP does not flow on the RTSP connection). A small
// RTSP extension element (the client's own hook for server quirks) reads the
// answers as they arrive and leaves them for the session's handlers, which
// run next on the same thread.

// Registers the extension. Once, after GStreamer is initialised and before
// the first RTSP client element is made (the client takes its list of
// extensions then); false when it could not be registered.
bool RegisterAnswerWatch();

// The last successful DESCRIBE answer seen on this thread, forgotten once
// taken; false when there was none (the extension was not registered in
// time, or the thread made no DESCRIBE).
bool TakeDescribeAnswer(CDescribeAnswer& answer);

// The time-out in seconds of the last SETUP answer's "Session" header seen
// on this thread, forgotten once taken; 0 when none named one.
unsigned TakeSessionTimeout();

// A challenge (a WWW-Authenticate value) short and whole enough to hand to
// GStreamer's client: at most kMaxChallengeBytes and kMaxChallengeParams
// parameters, its quotes closed, a Digest one with its realm and nonce. The
// extension takes every other out of a 401 answer before the client reads it.
inline constexpr size_t kMaxChallengeBytes = 1024;
inline constexpr size_t kMaxChallengeParams = 32;
bool IsUsableChallenge(std::string_view challenge);
