#pragma once
// FFmpeg objects owned by unique_ptr, each freed by its library's own call.
// The types stay incomplete here, so that this header pulls in no FFmpeg one.
#include <memory>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

struct CAVCodecContextDeleter {
  void operator()(AVCodecContext* context) const;
};
struct CAVPacketDeleter {
  void operator()(AVPacket* packet) const;
};
struct CAVFrameDeleter {
  void operator()(AVFrame* frame) const;
};
struct CSwsContextDeleter {
  void operator()(SwsContext* context) const;
};

using AVCodecContextPtr = std::unique_ptr<AVCodecContext, CAVCodecContextDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, CAVPacketDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, CAVFrameDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, CSwsContextDeleter>;
