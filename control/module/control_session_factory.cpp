#include "control/module/control_session_factory.h"

#include "http/http_receiver_factory.h"
#include "rtsp/rtsp_receiver_factory.h"
#include "video/processing_thread.h"
#include "video/video_channel_factory.h"

bool CControlSessionFactory::CreateAudioChannel(CFrameQueue*, CStreamStatistics*, const CSessionSettings&,
                                                std::unique_ptr<CProcessingThread>& channel) {
  channel.reset();
  return true;
}

bool CControlSessionFactory::CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics,
                                                const CSessionSettings& settings,
                                                std::unique_ptr<CProcessingThread>& channel) {
  return ::CreateVideoChannel(queue, statistics, settings, images_, channel);
}

std::unique_ptr<IStreamReceiver> CControlSessionFactory::CreateReceiver(EReceiverKind kind) {
  return kind == EReceiverKind::Http ? CreateHttpReceiver() : CreateRtspReceiver();
}

std::unique_ptr<IDataSink> CControlSessionFactory::CreateSink(const std::string& mediaType, CFrameQueue* queue) {
  return CreateRtspSink(mediaType, queue);
}
