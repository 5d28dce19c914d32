#pragma once
#include <memory>

#include "session/stream_receiver.h"

// The receiver for every camera URL that is not RTSP.
std::unique_ptr<IStreamReceiver> CreateHttpReceiver();
