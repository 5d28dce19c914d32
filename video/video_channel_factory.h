#pragma once
#include <memory>

#include "session/frame_queue.h"
#include "session/session_controller.h"
#include "stats/stream_statistics.h"
#include "video/new_image_callback.h"
#include "video/processing_thread.h"

// Makes the session's video channel. The channel is handed out even when its
// configuration fails, so that the session's stop removes it.
bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                        INewImageCallback* callback, std::unique_ptr<CProcessingThread>& channel);
