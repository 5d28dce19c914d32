#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Reassembles a camera's endless multipart response and cuts it into parts.
//
// Every search resumes where the previous one stopped, and only header bytes
// are ever lower-cased, so the cost grows linearly with the bytes received,
// however a large body is chunked.
class CMultipartParser {
 public:
  struct CPart {
    std::string mediaType;  // lower case, trimmed
    const uint8_t* body = nullptr;
    uint32_t size = 0;
  };

  // bufferSize bounds one part: its boundary, headers and body together with
  // one byte after the body.
  bool Initialize(uint32_t bufferSize);
  // Forgets everything held and expects a response header again.
  void Reset();

  // Takes as many bytes as fit (at least one); returns how many. When the
  // buffer is full of an unfinished part, that part can never complete and is
  // discarded.
  size_t Append(const uint8_t* bytes, size_t count);
  // The next complete part held, removed from the buffer. A part counts as
  // complete once at least one byte after its body has arrived. The body is
  // valid until the next Append or Reset.
  bool ParsePart(CPart& part);

  bool HeaderParsed() const { return headerParsed_; }
  const std::string& Boundary() const { return boundary_; }
  const std::string& LineEnd() const { return lineEnd_; }
  size_t Held() const { return fill_ - head_; }

 private:
  enum class EStage { Status, ResponseHeader, Boundary, PartHeader, Body };

  bool ParseResponseHeader();
  bool FindPart();
  bool ParsePartHeaders(size_t begin, size_t end);
  bool GetHeaderValue(const std::string& lowerHeaders, const std::string& name, std::string& value) const;
  // Position of pattern within [from, fill), or npos.
  size_t FindBytes(size_t from, const std::string& pattern) const;
  void Resync(size_t after);

  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0;
  size_t head_ = 0;  // first byte not yet consumed
  size_t fill_ = 0;  // bytes held from the buffer start

  EStage stage_ = EStage::Status;
  size_t scan_ = 0;       // where the search of the current stage resumes
  size_t status_ = 0;     // status line of the response being read
  size_t partStart_ = 0;  // boundary of the part being read
  size_t bodyStart_ = 0;
  size_t bodySize_ = 0;
  std::string mediaType_;

  bool headerParsed_ = false;
  std::string boundary_;
  std::string headerTerminator_;
  std::string lineEnd_;
};
