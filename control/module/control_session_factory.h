#pragma once
#include "session/session_controller.h"
#include "video/new_image_callback.h"

// The parts of the control's sessions: the FFmpeg video channel announcing
// pictures to the view, the HTTP receiver, and no audio channel or RTSP
// receiver yet (a session then runs without that medium or delivers nothing).
class CControlSessionFactory final : public ISessionFactory {
 public:
  explicit CControlSessionFactory(INewImageCallback* images) : images_(images) {}

  bool CreateAudioChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                          std::unique_ptr<CProcessingThread>& channel) override;
  bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                          std::unique_ptr<CProcessingThread>& channel) override;
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind kind) override;

 private:
  INewImageCallback* const images_;
};
