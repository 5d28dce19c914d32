#include "http/multipart_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/decimal_text.h"
#include "platform/ascii_text.h"
#include "session/connection_status.h"

namespace {
// Both versions: an HTTP/1.1 server answers an HTTP/1.0 request with its own.
constexpr char kStatusPrefix[] = "HTTP/1.";
constexpr size_t kStatusCodeEnd = 12;  // "HTTP/1.x NNN"

std::string Lower(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Where a search for a pattern resumes after it failed on everything held:
// the last patternSize - 1 bytes may still start a match.
size_t ResumeAt(size_t from, size_t fill, size_t patternSize) {
  return std::max(from, fill >= patternSize ? fill - patternSize + 1 : 0);
}
}  // namespace

bool CMultipartParser::Initialize(uint32_t maxBody) {
  buffer_.reset();
  size_ = maxBody_ = 0;
  if (maxBody == 0) return false;
  const size_t size = size_t{maxBody} + kPartHeaderRoom;
  buffer_.reset(new (std::nothrow) uint8_t[size]);
  if (!buffer_) return false;
  size_ = size;
  maxBody_ = maxBody;
  Reset();
  return true;
}

void CMultipartParser::Reset() {
  head_ = fill_ = 0;
  stage_ = EStage::Status;
  scan_ = status_ = statusEnd_ = partStart_ = bodyStart_ = bodySize_ = 0;
  hasLength_ = false;
  skipped_ = dropped_ = 0;
  connectionStart_ = true;
  refusal_.clear();
  refusalHeader_.clear();
  refusing_ = false;
  pendingRefusal_.clear();
  headerParsed_ = false;
  boundary_.clear();
  headerTerminator_.clear();
  lineEnd_.clear();
  mediaType_.clear();
}

size_t CMultipartParser::Append(const uint8_t* bytes, size_t count) {
  if (!buffer_ || bytes == nullptr || count == 0) return count;
  if (head_ > 0) {
    // Consumed bytes go; every position moves down by head_.
    std::memmove(buffer_.get(), buffer_.get() + head_, fill_ - head_);
    fill_ -= head_;
    for (size_t* p : {&scan_, &status_, &statusEnd_, &partStart_, &bodyStart_}) *p -= std::min(*p, head_);
    head_ = 0;
    connectionStart_ = false;
  }
  if (fill_ == size_ && stage_ == EStage::BodyToBoundary) {
    // A body without a length that outgrew the buffer: skipped to its end
    // and counted on the way, so that the user learns its size. What may
    // start the next boundary's line stays.
    const size_t keep = ResumeAt(bodyStart_, fill_, boundary_.size() + 2 + lineEnd_.size());
    skipped_ = keep - bodyStart_;
    std::memmove(buffer_.get(), buffer_.get() + keep, fill_ - keep);
    fill_ -= keep;
    scan_ -= std::min(scan_, keep);
    head_ = 0;
    stage_ = EStage::SkipToBoundary;
    connectionStart_ = false;
  }
  if (fill_ == size_) {
    // A part that fills the whole buffer can never complete.
    fill_ = 0;
    scan_ = 0;
    stage_ = headerParsed_ ? EStage::Boundary : EStage::Status;
    connectionStart_ = false;
  }
  const size_t n = std::min(count, size_ - fill_);
  std::memcpy(buffer_.get() + fill_, bytes, n);
  fill_ += n;
  return n;
}

size_t CMultipartParser::FindBytes(size_t from, const std::string& pattern) const {
  if (from >= fill_ || pattern.empty() || fill_ - from < pattern.size()) return std::string::npos;
  const void* hit = memmem(buffer_.get() + from, fill_ - from, pattern.data(), pattern.size());
  return hit == nullptr ? std::string::npos : static_cast<size_t>(static_cast<const uint8_t*>(hit) - buffer_.get());
}

bool CMultipartParser::ParsePart(CPart& part) {
  if (!buffer_ || !refusal_.empty()) return false;
  for (;;) {
    switch (stage_) {
      case EStage::Status:
      case EStage::ResponseHeader:
        if (!ParseResponseHeader()) return false;
        break;
      case EStage::Boundary:
      case EStage::PartHeader:
        if (!FindPart()) return false;
        break;
      case EStage::Body:
        if (bodyStart_ + bodySize_ >= fill_) return false;
        part.mediaType = mediaType_;
        part.body = buffer_.get() + bodyStart_;
        part.size = static_cast<uint32_t>(bodySize_);
        head_ = scan_ = bodyStart_ + bodySize_;
        stage_ = EStage::Boundary;
        return true;
      case EStage::BodyToBoundary: {
        size_t bodyEnd = 0;
        if (!FindBodyEnd(bodyEnd)) return false;
        if (bodyEnd - bodyStart_ > maxBody_) {
          Drop(bodyEnd - bodyStart_);
          head_ = scan_ = bodyEnd;
          stage_ = EStage::Boundary;
          break;
        }
        part.mediaType = mediaType_;
        part.body = buffer_.get() + bodyStart_;
        part.size = static_cast<uint32_t>(bodyEnd - bodyStart_);
        head_ = scan_ = bodyEnd;
        stage_ = EStage::Boundary;
        return true;
      }
      case EStage::SkipToBoundary:
        if (!SkipToBoundary()) return false;
        break;
    }
  }
}

uint64_t CMultipartParser::TakeDroppedSize() {
  const uint64_t size = dropped_;
  dropped_ = 0;
  return size;
}

void CMultipartParser::Drop(uint64_t bodySize) { dropped_ = bodySize; }

// "HTTP/1.x NNN", then a blank and any reason phrase, or the line end at once.
CMultipartParser::EStatusLine CMultipartParser::ReadStatusLine(size_t s, size_t& lineEnd) const {
  if (fill_ - s < kStatusCodeEnd) return EStatusLine::NeedMore;
  const uint8_t* p = buffer_.get() + s;
  if ((p[7] != '0' && p[7] != '1') || p[8] != ' ' || !IsDigit(p[9]) || !IsDigit(p[10]) || !IsDigit(p[11]))
    return EStatusLine::NotStatus;
  const size_t limit = std::min(fill_, s + kMaxStatusLine);
  size_t e = s + kStatusCodeEnd;
  while (e < limit && buffer_[e] != '\r' && buffer_[e] != '\n') ++e;
  if (e == limit) return limit - s >= kMaxStatusLine ? EStatusLine::NotStatus : EStatusLine::NeedMore;
  // After a CR the next byte tells CR LF from a lone CR.
  if (buffer_[e] == '\r' && e + 1 >= fill_) return EStatusLine::NeedMore;
  if (e > s + kStatusCodeEnd && p[kStatusCodeEnd] != ' ') return EStatusLine::NotStatus;  // "HTTP/1.0 2000"
  lineEnd = e;
  return EStatusLine::Complete;
}

std::string CMultipartParser::ReasonText(size_t from, size_t to) const {
  std::string text;
  for (size_t i = from; i < to && text.size() < kMaxReasonLength; ++i) {
    const uint8_t c = buffer_[i];
    text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return std::string(TrimAscii(text));
}

// The refusal with the header lines from the status line's end to headerEnd.
void CMultipartParser::Refuse(size_t headerEnd) {
  refusing_ = false;
  refusal_ = std::move(pendingRefusal_);
  pendingRefusal_.clear();
  refusalHeader_.assign(reinterpret_cast<const char*>(buffer_.get()) + statusEnd_, headerEnd - statusEnd_);
}

void CMultipartParser::Finish() {
  if (!refusing_ || !buffer_) return;
  // A line cut short (a nonce, say) would only make a wrong answer.
  size_t end = fill_;
  while (end > statusEnd_ && buffer_[end - 1] != '\r' && buffer_[end - 1] != '\n') --end;
  Refuse(end);
}

// The boundary parameter's value as sent: quoted (RFC 2046) or a token up to
// the next parameter or the line end; [from, end) follows "boundary=".
std::string CMultipartParser::CutBoundary(size_t from, size_t end) const {
  const auto* text = reinterpret_cast<const char*>(buffer_.get());
  size_t b = from;
  while (b < end && IsBlank(text[b])) ++b;
  size_t lineEnd = b;
  while (lineEnd < end && text[lineEnd] != '\r' && text[lineEnd] != '\n') ++lineEnd;
  if (b < lineEnd && text[b] == '"') {
    ++b;
    size_t close = b;
    while (close < lineEnd && text[close] != '"') ++close;
    return std::string(text + b, close - b);
  }
  size_t e = b;
  while (e < lineEnd && text[e] != ';') ++e;
  while (e > b && IsBlank(text[e - 1])) --e;
  return std::string(text + b, e - b);
}

// Advances to the part stages once a valid response header is held.
bool CMultipartParser::ParseResponseHeader() {
  for (;;) {
    if (stage_ == EStage::Status) {
      const size_t s = FindBytes(scan_, kStatusPrefix);
      if (s == std::string::npos) {
        // Bytes before a status line are ignored; keep only a possible start.
        head_ = scan_ = ResumeAt(scan_, fill_, sizeof kStatusPrefix - 1);
        if (head_ > 0) connectionStart_ = false;
        return false;
      }
      if (s > 0) connectionStart_ = false;
      size_t lineEnd = 0;
      const EStatusLine line = ReadStatusLine(s, lineEnd);
      if (line == EStatusLine::NeedMore) {
        head_ = scan_ = s;
        return false;
      }
      if (line == EStatusLine::NotStatus) {
        scan_ = s + 1;
        continue;
      }
      if (std::memcmp(buffer_.get() + s + 9, "200", 3) != 0) {
        if (s != 0 || !connectionStart_) {
          // Inside other bytes a status line is ignored, as those bytes are.
          scan_ = s + 1;
          continue;
        }
        // The header that follows may hold the camera's challenge.
        refusing_ = true;
        pendingRefusal_ = ReasonText(s + 9, lineEnd);
      }
      head_ = status_ = s;
      statusEnd_ = lineEnd;
      if (buffer_[lineEnd] == '\r') lineEnd_ = buffer_[lineEnd + 1] == '\n' ? "\r\n" : "\r";
      else lineEnd_ = "\n";
      headerTerminator_ = lineEnd_ + lineEnd_;
      scan_ = lineEnd;
      stage_ = EStage::ResponseHeader;
    }

    const size_t t = FindBytes(scan_, headerTerminator_);
    if (t == std::string::npos) {
      if (refusing_ && (fill_ - status_ > kMaxRefusalHeader || fill_ == size_)) {
        Refuse(statusEnd_);  // too long to be read for its challenges
        return false;
      }
      scan_ = ResumeAt(scan_, fill_, headerTerminator_.size());
      return false;
    }
    if (refusing_) {
      Refuse(t);
      return false;
    }
    const size_t headerEnd = t + headerTerminator_.size();
    // "boundary=" in any letter case, only inside the response header; the
    // value keeps the camera's letter case.
    const std::string header = Lower(buffer_.get() + status_, headerEnd - status_);
    const size_t key = header.find("boundary=");
    const std::string boundary =
        key == std::string::npos ? std::string() : CutBoundary(status_ + key + 9, headerEnd);
    // An empty boundary would match anywhere.
    if (boundary.empty()) {
      if (status_ == 0 && connectionStart_) {
        refusal_ = StatusText::kNotAStream;
        return false;
      }
      // Not a multipart answer: look for another status line after this one.
      stage_ = EStage::Status;
      scan_ = status_ + 1;
      continue;
    }
    boundary_ = boundary;
    headerParsed_ = true;
    head_ = scan_ = headerEnd;
    stage_ = EStage::Boundary;
    return true;
  }
}

// Advances to a body stage once a part's headers are held.
bool CMultipartParser::FindPart() {
  for (;;) {
    if (stage_ == EStage::Boundary) {
      const size_t b = FindBytes(scan_, boundary_);
      if (b == std::string::npos) {
        // Nothing before a boundary belongs to a part.
        head_ = scan_ = ResumeAt(scan_, fill_, boundary_.size());
        return false;
      }
      head_ = partStart_ = b;
      scan_ = b + boundary_.size();
      stage_ = EStage::PartHeader;
    }
    const size_t t = FindBytes(scan_, headerTerminator_);
    if (t == std::string::npos) {
      scan_ = ResumeAt(scan_, fill_, headerTerminator_.size());
      return false;
    }
    const size_t headersEnd = t + headerTerminator_.size();
    if (ParsePartHeaders(partStart_, headersEnd)) {
      bodyStart_ = headersEnd;
      stage_ = hasLength_ ? EStage::Body : EStage::BodyToBoundary;
      scan_ = bodyStart_;
      return true;
    }
    Resync(partStart_ + boundary_.size());
  }
}

// A body without a length ends where the line of the next boundary begins:
// the "--" and the line end before the boundary belong to that line.
bool CMultipartParser::FindBodyEnd(size_t& bodyEnd) {
  const size_t b = FindBytes(scan_, boundary_);
  if (b == std::string::npos) {
    // Resumes near the end, so a large body is searched once however it is chunked.
    scan_ = ResumeAt(scan_, fill_, boundary_.size());
    return false;
  }
  bodyEnd = BodyEndBefore(b, bodyStart_);
  return true;
}

size_t CMultipartParser::BodyEndBefore(size_t b, size_t from) const {
  size_t e = b;
  if (e >= from + 2 && buffer_[e - 1] == '-' && buffer_[e - 2] == '-') e -= 2;
  const size_t le = lineEnd_.size();
  if (e >= from + le && std::memcmp(buffer_.get() + e - le, lineEnd_.data(), le) == 0) e -= le;
  return e;
}

// Lets the bytes of a dropped body go as they arrive, up to the line of the
// next boundary; head_ is the first byte not yet counted.
bool CMultipartParser::SkipToBoundary() {
  const size_t b = FindBytes(scan_, boundary_);
  if (b == std::string::npos) {
    // Keeps what may start the boundary's line, "--" and line end included.
    const size_t keep = ResumeAt(head_, fill_, boundary_.size() + 2 + lineEnd_.size());
    skipped_ += keep - head_;
    head_ = keep;
    scan_ = ResumeAt(scan_, fill_, boundary_.size());
    return false;
  }
  const size_t e = BodyEndBefore(b, head_);
  Drop(skipped_ + (e - head_));
  skipped_ = 0;
  head_ = scan_ = e;
  stage_ = EStage::Boundary;
  return true;
}

// A malformed part is skipped: the search goes on at the next boundary.
void CMultipartParser::Resync(size_t after) {
  stage_ = EStage::Boundary;
  scan_ = after;
}

bool CMultipartParser::ParsePartHeaders(size_t begin, size_t end) {
  const std::string headers = Lower(buffer_.get() + begin, end - begin);
  std::string type, length;
  if (!GetHeaderValue(headers, "content-type", type)) return false;
  hasLength_ = GetHeaderValue(headers, "content-length", length);
  if (hasLength_) {
    const long long n = ReadDecimal(length);
    // A negative length would make the body reach outside the held bytes.
    if (n < 0) return false;
    // Too large to be held: dropped, and the stream goes on at the next
    // boundary (the length may be a lie).
    if (static_cast<unsigned long long>(n) > maxBody_ || static_cast<unsigned long long>(n) >= size_ - (end - begin)) {
      Drop(static_cast<uint64_t>(n));
      return false;
    }
    bodySize_ = static_cast<size_t>(n);
  }
  mediaType_ = std::move(type);
  return true;
}

// A header line: the name, optional blanks, a colon, optional blanks, the value.
bool CMultipartParser::GetHeaderValue(const std::string& lowerHeaders, const std::string& name,
                                      std::string& value) const {
  size_t pos = 0;
  while (pos < lowerHeaders.size()) {
    const size_t tokenEnd = lowerHeaders.find_first_of(lineEnd_, pos);
    const size_t end = tokenEnd == std::string::npos ? lowerHeaders.size() : tokenEnd;
    if (end - pos > name.size() && lowerHeaders.compare(pos, name.size(), name) == 0) {
      size_t colon = pos + name.size();
      while (colon < end && IsBlank(lowerHeaders[colon])) ++colon;
      if (colon < end && lowerHeaders[colon] == ':') {
        value = std::string(TrimAscii(std::string_view(lowerHeaders).substr(colon + 1, end - colon - 1)));
        return true;
      }
    }
    pos = end + 1;
  }
  return false;
}
