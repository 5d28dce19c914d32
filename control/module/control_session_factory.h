#pragma once
#include "session/session_controller.h"
#include "video/new_image_callback.h"

// The parts of the control's sessions: the FFmpeg video channel announcing
// pictures to the view, the audio channel on the default sound device (none
// opened when TAVREL_MUTE is set), and the HTTP and RTSP receivers and their
// sinks.
class CControlSessionFactory final : public ISessionFactory {
 public:
  explicit CControlSessionFactory(INewImageCallback* images) : images_(images) {}

  bool CreateAudioChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                          std::unique_ptr<CProcessingThread>& channel) override;
  bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                          std::unique_ptr<CProcessingThread>& channel) override;
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind kind) override;
  // H.264 gets the sink that frames NAL units; every other type the plain one.
  std::unique_ptr<IDataSink> CreateSink(const std::string& mediaType, CFrameQueue* queue) override;

 private:
  INewImageCallback* const images_;
};
