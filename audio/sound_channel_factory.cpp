/*
 * Builds the session's CSound from the settings, configures it with ring capacity, jitter window
 * and device, and hands it out through channel whether or not Configure succeeded.
 */
#include "audio/sound_channel_factory.h"

#include "audio/sound.h"

bool CreateSoundChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                        ISoundDevice* device, std::unique_ptr<CProcessingThread>& channel) {
  auto sound = std::make_unique<CSound>(queue, statistics, settings.frameBufferSize, settings.dumpFileBase,
                                        settings.dumpMode);
  const bool configured = sound->Configure(settings.audioBufferSize, settings.maxAudioJitterMs, device);
  channel = std::move(sound);
  // The result is Configure's.
  return configured;
}
