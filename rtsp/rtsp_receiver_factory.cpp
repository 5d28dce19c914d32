#include "rtsp/rtsp_receiver_factory.h"

#include "rtsp/data_sink_h264.h"
#include "rtsp/onvif_receiver.h"
#include "rtsp/rtsp_client_connection.h"

std::unique_ptr<IStreamReceiver> CreateRtspReceiver() { return std::make_unique<CRTSPClientConnection>(); }

std::unique_ptr<IStreamReceiver> CreateOnvifReceiver() { return std::make_unique<COnvifReceiver>(); }

std::unique_ptr<IDataSink> CreateRtspSink(const std::string& mediaType, CFrameQueue* queue) {
  if (mediaType == "video/h264") return std::make_unique<CDataSinkH264>(queue);
  if (mediaType == "video/h265") return std::make_unique<CDataSinkH265>(queue);
  return std::make_unique<CDataSink>(queue);
}
