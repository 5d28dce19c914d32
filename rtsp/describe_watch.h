#pragma once
#include "rtsp/control_url.h"

// GStreamer's RTSP client keeps the headers of its DESCRIBE answer to
// itself, and resolves controls against them the way cameras do not expect.
// A small RTSP extension element (the client's own hook for server quirks)
// reads the answer as it arrives and leaves it for the SDP handler, which
// runs next on the same thread.

// Registers the extension. Once, after GStreamer is initialised and before
// the first RTSP client element is made (the client takes its list of
// extensions then); false when it could not be registered.
bool RegisterDescribeWatch();

// The last successful DESCRIBE answer seen on this thread, forgotten once
// taken; false when there was none (the extension was not registered in
// time, or the thread made no DESCRIBE).
bool TakeDescribeAnswer(CDescribeAnswer& answer);
