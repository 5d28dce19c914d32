/*
 * Parses one HTTP/1.x response incrementally as a state machine over EPart: Head, then Body or the
 * chunk states, then Done. Add appends to raw_, runs Parse until it needs more input, and erases
 * everything before pos_, so between calls raw_ holds only unread bytes. Once the state is
 * Complete or Bad it sticks, and Add and Finish only return it. Finish decides a response whose
 * body runs to the close.
 */
#include "http/http_response_reader.h"

#include <charconv>
#include <vector>

#include "http/auth_challenge.h"
#include "platform/ascii_text.h"

namespace {
// A chunk-size line or a trailer line longer than this is no HTTP.
constexpr size_t kMaxLineBytes = 8 * 1024;

// Accepts only a whole decimal number after trimming: "12" passes; "12x", "-1", "+1" and an empty
// value fail.
bool ReadLength(std::string_view text, uint64_t& length) {
  text = TrimAscii(text);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}
}  // namespace

CHttpResponseReader::EState CHttpResponseReader::Add(std::string_view bytes) {
  if (state_ != EState::Incomplete) return state_;
  raw_.append(bytes);
  state_ = Parse();
  // What has been read goes, so that a long body is not kept twice.
  raw_.erase(0, pos_);
  pos_ = 0;
  return state_;
}

CHttpResponseReader::EState CHttpResponseReader::Finish() {
  if (state_ != EState::Incomplete) return state_;
  // Only a body framed by the close is complete here; a close in the head, in a chunked body or
  // before Content-Length is reached leaves the response Bad.
  state_ = part_ == EPart::Body && untilClose_ ? EState::Complete : EState::Bad;
  return state_;
}

// The next line from pos_ (CRLF or a bare LF), or false when it has not
// arrived yet.
bool CHttpResponseReader::TakeLine(std::string_view& line) {
  const size_t end = raw_.find('\n', pos_);
  if (end == std::string::npos) return false;
  line = std::string_view(raw_).substr(pos_, end - pos_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos_ = end + 1;
  return true;
}

void CHttpResponseReader::TakeBody(size_t count) {
  // Callers cap count by the bytes available after pos_, so the copy stays inside raw_.
  body_.append(raw_, pos_, count);
  pos_ += count;
}

bool CHttpResponseReader::ParseHead(std::string_view head) {
  const size_t lineEnd = head.find('\n');
  std::string_view first = head.substr(0, lineEnd);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  // "HTTP/1.1 200 OK"; the reason phrase may be missing.
  if (!first.starts_with("HTTP/1.") || first.size() < 12 || first[8] != ' ') return false;
  const std::string_view code = first.substr(9, 3);
  int status = 0;
  const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (error != std::errc() || end != code.data() + 3 || status < 100 || (first.size() > 12 && first[12] != ' '))
    return false;
  status_ = status;
  // From "HTTP/1.1 404 Not Found" this keeps "404 Not Found".
  statusLine_ = std::string(TrimAscii(first.substr(9)));
  // The head passed in ends with one line break of its terminator, so header_ keeps the last
  // header line's break, and a status line alone leaves header_ empty.
  header_ = lineEnd == std::string_view::npos ? std::string() : std::string(head.substr(lineEnd + 1));
  return true;
}

CHttpResponseReader::EState CHttpResponseReader::Parse() {
  for (;;) {
    const size_t available = raw_.size() - pos_;
    switch (part_) {
      case EPart::Head: {
        size_t end = raw_.find("\r\n\r\n", pos_);
        size_t skip = 4;
        // Whichever terminator comes first wins, the CRLF pair or a bare LF pair, and skip records
        // its length; a head ending "\n\n" before any "\r\n\r\n" uses skip 2.
        if (const size_t bare = raw_.find("\n\n", pos_); bare != std::string::npos && bare < end) {
          end = bare;
          skip = 2;
        }
        // With no terminator yet, more than kMaxHeaderBytes unread bytes means the head never
        // ends.
        if (end == std::string::npos) return available > kMaxHeaderBytes ? EState::Bad : EState::Incomplete;
        if (end - pos_ > kMaxHeaderBytes || !ParseHead(std::string_view(raw_).substr(pos_, end - pos_ + skip / 2)))
          return EState::Bad;
        pos_ = end + skip;
        // After a 1xx, part_ stays Head, so the loop reads the next head and overwrites the status
        // and header.
        if (status_ < 200) break;  // an interim answer: the real one follows
        const std::vector<std::string> codings = CAuthChallenge::HeaderValues(header_, "Transfer-Encoding");
        const std::vector<std::string> lengths = CAuthChallenge::HeaderValues(header_, "Content-Length");
        // Chunked wins over Content-Length when both are present, judged by the last
        // Transfer-Encoding value ending in "chunked".
        if (!codings.empty() && EndsWithNoCase(TrimAscii(codings.back()), "chunked")) {
          part_ = EPart::ChunkSize;
        } else if (!lengths.empty()) {
          // Two different lengths: no way to tell where the answer ends.
          for (const std::string& length : lengths)
            if (!ReadLength(length, remaining_) || length != lengths.front()) return EState::Bad;
          if (remaining_ > kMaxBodyBytes) return EState::Bad;
          part_ = remaining_ == 0 ? EPart::Done : EPart::Body;
        } else if (status_ == 204 || status_ == 304) {
          part_ = EPart::Done;
        } else {
          untilClose_ = true;
          part_ = EPart::Body;
        }
        break;
      }
      case EPart::Body:
        if (untilClose_) {
          // A body to the close takes everything offered and stays Incomplete; only Finish can
          // complete it.
          if (body_.size() + available > kMaxBodyBytes) return EState::Bad;
          TakeBody(available);
          return EState::Incomplete;
        }
        if (available == 0) return EState::Incomplete;
        {
          // Bytes past the declared length are never taken into body_.
          const size_t count = remaining_ < available ? static_cast<size_t>(remaining_) : available;
          TakeBody(count);
          remaining_ -= count;
        }
        if (remaining_ == 0) part_ = EPart::Done;
        break;
      case EPart::ChunkSize: {
        std::string_view line;
        if (!TakeLine(line)) return available > kMaxLineBytes ? EState::Bad : EState::Incomplete;
        // Chunk extensions after ";" mean nothing to us.
        line = TrimAscii(line.substr(0, line.find(';')));
        uint64_t size = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (line.empty() || error != std::errc() || end != line.data() + line.size()) return EState::Bad;
        // Written as a subtraction so that a huge chunk size cannot overflow; body_ never exceeds
        // kMaxBodyBytes, so the difference cannot wrap.
        if (size > kMaxBodyBytes - body_.size()) return EState::Bad;
        remaining_ = size;
        // A zero-size chunk ends the data; trailer lines follow until an empty one.
        part_ = size == 0 ? EPart::Trailer : EPart::ChunkData;
        break;
      }
      case EPart::ChunkData: {
        if (available == 0) return EState::Incomplete;
        const size_t count = remaining_ < available ? static_cast<size_t>(remaining_) : available;
        TakeBody(count);
        remaining_ -= count;
        if (remaining_ == 0) part_ = EPart::ChunkEnd;
        break;
      }
      case EPart::ChunkEnd: {
        std::string_view line;
        // Only the line break after the chunk data belongs here, so more than two bytes without an
        // LF is Bad.
        if (!TakeLine(line)) return available > 2 ? EState::Bad : EState::Incomplete;
        if (!line.empty()) return EState::Bad;
        part_ = EPart::ChunkSize;
        break;
      }
      case EPart::Trailer: {
        std::string_view line;
        if (!TakeLine(line)) return available > kMaxLineBytes ? EState::Bad : EState::Incomplete;
        // Trailer fields are read and discarded.
        if (line.empty()) part_ = EPart::Done;
        break;
      }
      case EPart::Done:
        return EState::Complete;
    }
  }
}
