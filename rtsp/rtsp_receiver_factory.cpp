/*
 * Creates RTSP and ONVIF receivers, and picks a stream's data sink from the sink kind that the
 * media format table gives for its media type.
 */
#include "rtsp/rtsp_receiver_factory.h"

#include "rtsp/data_sink_h264.h"
#include "rtsp/onvif_receiver.h"
#include "rtsp/rtsp_client_connection.h"
#include "session/media_format.h"

std::unique_ptr<IStreamReceiver> CreateRtspReceiver() { return std::make_unique<CRTSPClientConnection>(); }

std::unique_ptr<IStreamReceiver> CreateOnvifReceiver() { return std::make_unique<COnvifReceiver>(); }

std::unique_ptr<IDataSink> CreateRtspSink(const std::string& mediaType, CFrameQueue* queue) {
  const CMediaFormat* format = FindMediaFormat(mediaType, kFromRtsp);
  // A media type the table does not know gets the plain CDataSink, the same as a Plain entry.
  switch (format ? format->sink : ESinkKind::Plain) {
    case ESinkKind::H264:
      return std::make_unique<CDataSinkH264>(queue);
    case ESinkKind::H265:
      return std::make_unique<CDataSinkH265>(queue);
    case ESinkKind::Plain:
      break;
  }
  return std::make_unique<CDataSink>(queue);
}
