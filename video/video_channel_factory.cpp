/*
 * Builds the video channel from the session settings and configures it, handing the channel out
 * through channel whatever Configure returns.
 */
#include "video/video_channel_factory.h"

#include "video/video.h"

bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                        INewImageCallback* callback, std::unique_ptr<CProcessingThread>& channel) {
  auto video = std::make_unique<CVideo>(queue, statistics, settings.frameBufferSize, settings.dumpFileBase,
                                        settings.dumpMode);
  const bool configured = video->Configure(callback, settings.imageBufferSize, settings.skipPFrames);
  channel = std::move(video);
  return configured;
}
