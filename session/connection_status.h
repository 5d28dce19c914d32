#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Short texts a receiver reports, in one place so that hosts and tests can rely on them.
namespace StatusText {
inline constexpr const char* kConnecting = "connecting";
inline constexpr const char* kPlaying = "playing";
inline constexpr const char* kConnectionRefused = "connection refused";
inline constexpr const char* kHostNotFound = "host not found";
inline constexpr const char* kCannotConnect = "cannot connect";
inline constexpr const char* kHostUnreachable = "host unreachable";
inline constexpr const char* kTimedOut = "timed out";
inline constexpr const char* kStalled = "stalled";
inline constexpr const char* kConnectionLost = "connection lost";
inline constexpr const char* kStreamEnded = "stream ended";
inline constexpr const char* kBadUrl = "bad URL";
// The camera answered 200 without a multipart stream (a snapshot URL, say).
inline constexpr const char* kNotAStream = "not a multipart stream";
inline constexpr const char* kNotHttp = "not an HTTP answer";
// onvif:// URLs: the camera is asked for its stream first.
inline constexpr const char* kLookingUp = "looking up the camera's stream";
inline constexpr const char* kOnvifNotAuthorized = "ONVIF: not authorized";
inline constexpr const char* kOnvifNoProfile = "ONVIF: no media profile";
inline constexpr const char* kOnvifNoMedia = "ONVIF: no media service";
inline constexpr const char* kOnvifNoStream = "ONVIF: no RTSP stream";
inline constexpr const char* kOnvifBadAnswer = "ONVIF: not a SOAP answer";
// Frames arrive, but none has started a picture that can be decoded whole.
inline constexpr const char* kWaitingForKeyFrame = "waiting for a key frame";

// A part the receiver had to drop: "picture larger than the frame buffer:
// 12441600 bytes, FrameBufferSize 5000000".
std::string TooLarge(uint64_t bytes, uint32_t frameBufferSize);

// "<reason>, retrying in 4 s" (tenths of a second below one second).
std::string Retrying(const std::string& reason, uint32_t pauseMs);
// The reason of a Retrying text; empty for any other text.
std::string RetryReason(const std::string& text);
}  // namespace StatusText

// The latest connection state of a session's receiver, as a short text for
// the user ("connecting", "playing", "401 Unauthorized, retrying in 4 s").
// Never holds credentials: receivers put only their own texts and the
// camera's status line in it. Any thread may set and read it.
class CConnectionStatus {
 public:
  using Observer = std::function<void()>;

  // Called after every change, on the setting thread, outside the lock.
  // Set it before the first receiver starts.
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

  // The receiver's word on its connection.
  void Set(const std::string& text);
  // The video channel's: frames come, but no picture may be shown yet. While
  // the receiver says "playing", the text says "waiting for a key frame".
  void SetWaitingForKeyFrame(bool waiting);
  std::string Text() const;

 private:
  std::string ComposedLocked() const;
  void Changed(const std::string& before);

  // Set before any other thread uses this object, then read-only.
  Observer observer_;

  // Guarded by lock_.
  mutable std::mutex lock_;
  std::string text_;
  bool waitingForKeyFrame_ = false;
};
