#include "http/multipart_parser.h"

#include "http/decimal_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {
// Both versions: an HTTP/1.1 server answers an HTTP/1.0 request with its own.
constexpr char kStatusPrefix[] = "HTTP/1.";
constexpr char kStatusSuffix[] = " 200 OK";
constexpr size_t kStatusLength = 15;  // "HTTP/1.x 200 OK"

std::string Lower(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Decimal number after optional white space and sign; no digits give 0.
// Saturates instead of overflowing.
}  // namespace

bool CMultipartParser::Initialize(uint32_t bufferSize) {
  buffer_.reset();
  size_ = 0;
  if (bufferSize == 0) return false;
  buffer_.reset(new (std::nothrow) uint8_t[bufferSize]);
  if (!buffer_) return false;
  size_ = bufferSize;
  Reset();
  return true;
}

void CMultipartParser::Reset() {
  head_ = fill_ = 0;
  stage_ = EStage::Status;
  scan_ = status_ = partStart_ = bodyStart_ = bodySize_ = 0;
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
    scan_ -= std::min(scan_, head_);
    status_ -= std::min(status_, head_);
    partStart_ -= std::min(partStart_, head_);
    bodyStart_ -= std::min(bodyStart_, head_);
    head_ = 0;
  }
  if (fill_ == size_) {
    // A part that fills the whole buffer can never complete.
    fill_ = 0;
    scan_ = 0;
    stage_ = headerParsed_ ? EStage::Boundary : EStage::Status;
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

// Where a search for pattern resumes after it failed on everything held: the
// last pattern.size() - 1 bytes may still start a match.
static size_t ResumeAt(size_t from, size_t fill, size_t patternSize) {
  return std::max(from, fill >= patternSize ? fill - patternSize + 1 : 0);
}

bool CMultipartParser::ParsePart(CPart& part) {
  if (!buffer_) return false;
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
    }
  }
}

// Advances to the part stages once a valid response header is held.
bool CMultipartParser::ParseResponseHeader() {
  for (;;) {
    if (stage_ == EStage::Status) {
      const size_t s = FindBytes(scan_, kStatusPrefix);
      if (s == std::string::npos) {
        // Bytes before a status line are ignored; keep only a possible start.
        head_ = scan_ = ResumeAt(scan_, fill_, sizeof kStatusPrefix - 1);
        return false;
      }
      if (fill_ - s < kStatusLength) {
        head_ = scan_ = s;
        return false;
      }
      const uint8_t* p = buffer_.get() + s;
      const char version = static_cast<char>(p[7]);
      if ((version != '0' && version != '1') || std::memcmp(p + 8, kStatusSuffix, 7) != 0) {
        scan_ = s + 1;
        continue;
      }
      head_ = status_ = s;
      scan_ = s + kStatusLength;
      lineEnd_.clear();
      stage_ = EStage::ResponseHeader;
    }

    const size_t afterStatus = status_ + kStatusLength;
    if (lineEnd_.empty()) {
      if (fill_ <= afterStatus) return false;
      const uint8_t c = buffer_[afterStatus];
      if (c == '\r') {
        if (fill_ <= afterStatus + 1) return false;
        lineEnd_ = buffer_[afterStatus + 1] == '\n' ? "\r\n" : "\r";
      } else if (c == '\n') {
        lineEnd_ = "\n";
      } else {
        stage_ = EStage::Status;
        scan_ = status_ + 1;
        continue;
      }
      headerTerminator_ = lineEnd_ + lineEnd_;
      scan_ = afterStatus;
    }

    const size_t t = FindBytes(scan_, headerTerminator_);
    if (t == std::string::npos) {
      scan_ = ResumeAt(scan_, fill_, headerTerminator_.size());
      return false;
    }
    const size_t headerEnd = t + headerTerminator_.size();
    // "boundary=" only counts inside the response header.
    const std::string header = Lower(buffer_.get() + status_, headerEnd - status_);
    const size_t key = header.find("boundary=");
    size_t cut = std::string::npos;
    if (key != std::string::npos) {
      const size_t from = key + 9;
      cut = header.find('\r', from);
      if (cut == std::string::npos) cut = header.find('\n', from);
      if (cut == std::string::npos) cut = header.find(';', from);
      if (cut == from) cut = std::string::npos;  // an empty boundary would match anywhere
    }
    if (cut == std::string::npos) {
      // Not a multipart answer: look for another status line after this one.
      stage_ = EStage::Status;
      scan_ = status_ + 1;
      continue;
    }
    // Cut from the received bytes, so the boundary keeps the camera's letter case.
    const size_t from = key + 9;
    boundary_.assign(reinterpret_cast<const char*>(buffer_.get() + status_ + from), cut - from);
    headerParsed_ = true;
    head_ = scan_ = headerEnd;
    stage_ = EStage::Boundary;
    return true;
  }
}

// Advances to the body stage once a part's headers are held.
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
      stage_ = EStage::Body;
      return true;
    }
    Resync(partStart_ + boundary_.size());
  }
}

// A malformed part is skipped: the search goes on at the next boundary.
void CMultipartParser::Resync(size_t after) {
  stage_ = EStage::Boundary;
  scan_ = after;
}

bool CMultipartParser::ParsePartHeaders(size_t begin, size_t end) {
  const std::string headers = Lower(buffer_.get() + begin, end - begin);
  std::string type, length;
  if (!GetHeaderValue(headers, "content-type: ", type)) return false;
  if (!GetHeaderValue(headers, "content-length: ", length)) return false;
  const long long n = ReadDecimal(length);
  // A negative length, or one that could never fit beside its headers, would
  // make the body reach outside the held bytes.
  if (n < 0 || static_cast<unsigned long long>(n) >= size_ - (end - begin)) return false;
  mediaType_ = std::move(type);
  bodySize_ = static_cast<size_t>(n);
  return true;
}

bool CMultipartParser::GetHeaderValue(const std::string& lowerHeaders, const std::string& name,
                                      std::string& value) const {
  size_t pos = 0;
  while (pos < lowerHeaders.size()) {
    const size_t tokenEnd = lowerHeaders.find_first_of(lineEnd_, pos);
    const size_t end = tokenEnd == std::string::npos ? lowerHeaders.size() : tokenEnd;
    if (end > pos && lowerHeaders.compare(pos, name.size(), name) == 0 && end - pos >= name.size()) {
      value = Trim(lowerHeaders.substr(pos + name.size(), end - pos - name.size()));
      return true;
    }
    pos = end + 1;
  }
  return false;
}
