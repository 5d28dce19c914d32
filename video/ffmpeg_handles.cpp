/*
 * Defines the deleters where the FFmpeg headers are included, so each handle frees its object with
 * the library's own free call.
 */
#include "video/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

void CAVCodecContextDeleter::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void CAVPacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void CAVFrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void CSwsContextDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }
