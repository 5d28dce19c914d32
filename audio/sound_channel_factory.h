#pragma once
#include <memory>

#include "platform/sound/sound_device.h"
#include "session/frame_queue.h"
#include "session/session_controller.h"
#include "stats/stream_statistics.h"
#include "video/processing_thread.h"

// Makes the session's audio channel on `device` (null: a channel that counts
// audio but opens no sound device). The channel is handed out even when its
// configuration fails, so that the session's stop removes it.
bool CreateSoundChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                        ISoundDevice* device, std::unique_ptr<CProcessingThread>& channel);
