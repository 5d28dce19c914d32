/*
 * Supplies a control session with its channels, receivers and sinks by handing each request to the
 * library's factory functions. Video pictures go to the image callback given at construction, and
 * audio goes to the default sound device unless muting is asked for.
 */
#include "control/module/control_session_factory.h"

#include <cstdlib>
#include <string_view>

#include "audio/sound_channel_factory.h"
#include "http/http_receiver_factory.h"
#include "rtsp/rtsp_receiver_factory.h"
#include "video/processing_thread.h"
#include "video/video_channel_factory.h"

bool CControlSessionFactory::CreateAudioChannel(CFrameQueue* queue, CStreamStatistics* statistics,
                                                const CSessionSettings& settings,
                                                std::unique_ptr<CProcessingThread>& channel) {
  // A host that wants silence (the viewer's --mute) says so for the whole
  // process; its audio is still taken and counted, only no device is opened.
  const char* mute = std::getenv("TAVREL_MUTE");
  // Unset, empty and "0" leave sound on; any other value, such as "1" or "yes", mutes it. The
  // variable is read again on every new audio channel.
  const bool muted = mute != nullptr && *mute != '\0' && std::string_view(mute) != "0";
  // A null device is how the sound channel is told to take and count audio without opening a
  // device.
  return ::CreateSoundChannel(queue, statistics, settings, muted ? nullptr : &DefaultSoundDevice(), channel);
}

bool CControlSessionFactory::CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics,
                                                const CSessionSettings& settings,
                                                std::unique_ptr<CProcessingThread>& channel) {
  // images_ is not owned: it must outlive every video channel made here.
  return ::CreateVideoChannel(queue, statistics, settings, images_, channel);
}

std::unique_ptr<IStreamReceiver> CControlSessionFactory::CreateReceiver(EReceiverKind kind) {
  // Each receiver kind maps to its own factory, and only an enum value outside the three listed
  // falls through to a null receiver.
  switch (kind) {
    case EReceiverKind::Http:
      return CreateHttpReceiver();
    case EReceiverKind::Rtsp:
      return CreateRtspReceiver();
    case EReceiverKind::Onvif:
      return CreateOnvifReceiver();
  }
  return nullptr;
}

std::unique_ptr<IDataSink> CControlSessionFactory::CreateSink(const std::string& mediaType, CFrameQueue* queue) {
  // Every media type goes to CreateRtspSink, which makes the choice of sink by type.
  return CreateRtspSink(mediaType, queue);
}
