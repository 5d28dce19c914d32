#pragma once
#include <memory>
#include <string>

#include "session/data_sink.h"
#include "session/stream_receiver.h"

// The receiver for "rtsp://" camera URLs.
std::unique_ptr<IStreamReceiver> CreateRtspReceiver();
// The receiver for "onvif://" camera URLs: looks the RTSP stream up, then plays it.
std::unique_ptr<IStreamReceiver> CreateOnvifReceiver();
// The sink an RTSP session registers for a media type, as the media format table names it.
std::unique_ptr<IDataSink> CreateRtspSink(const std::string& mediaType, CFrameQueue* queue);
