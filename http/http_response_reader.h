#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One HTTP/1.x response, read as its bytes arrive: the status line, the
// header block and the body, whether the body has a Content-Length, comes
// chunked or runs to the end of the connection. Interim 1xx answers are
// skipped.
//
// Camera bytes: never reads past what it was given; a header block or a
// chunk line that never ends, a body above kMaxBodyBytes, or framing that
// contradicts itself makes the response Bad. One thread.
class CHttpResponseReader {
 public:
  enum class EState { Incomplete, Complete, Bad };
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;

  // More bytes of the connection; what follows a complete response is ignored.
  EState Add(std::string_view bytes);
  // The peer closed the connection: a body without length ends here.
  EState Finish();
  EState State() const { return state_; }

  int Status() const { return status_; }
  // "404 Not Found": the status code and the camera's reason phrase.
  const std::string& StatusLine() const { return statusLine_; }
  // The header lines after the status line, each ending in a line break.
  const std::string& Header() const { return header_; }
  const std::string& Body() const { return body_; }

 private:
  enum class EPart { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

  EState Parse();
  bool ParseHead(std::string_view head);
  bool TakeLine(std::string_view& line);
  void TakeBody(size_t count);

  std::string raw_;  // unread bytes start at pos_
  size_t pos_ = 0;
  EPart part_ = EPart::Head;
  EState state_ = EState::Incomplete;
  uint64_t remaining_ = 0;  // of the body or the current chunk
  bool untilClose_ = false;
  int status_ = 0;
  std::string statusLine_;
  std::string header_;
  std::string body_;
};
