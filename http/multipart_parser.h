#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Reassembles a camera's endless multipart response and cuts it into parts.
//
// Every search resumes where the previous one stopped, and only header bytes
// are ever lower-cased, so the cost grows linearly with the bytes received,
// however a large body is chunked (a part without Content-Length included).
class CMultipartParser {
 public:
  struct CPart {
    std::string mediaType;  // lower case, trimmed
    const uint8_t* body = nullptr;
    uint32_t size = 0;
  };

  // The longest status line looked at.
  static constexpr size_t kMaxStatusLine = 1024;
  // The longest refusal text kept from a camera's status line.
  static constexpr size_t kMaxReasonLength = 64;
  // The longest header of a refusal read for its challenges; a longer one
  // refuses without them.
  static constexpr size_t kMaxRefusalHeader = 16384;

  // Room beside the largest body for its boundary, its headers and the one
  // byte after it.
  static constexpr size_t kPartHeaderRoom = 4096;

  // maxBody bounds a part's body (FrameBufferSize): a larger part is
  // dropped, and DroppedSize says so. The buffer holds maxBody +
  // kPartHeaderRoom bytes.
  bool Initialize(uint32_t maxBody);
  // Forgets everything held and expects a new connection's response.
  void Reset();
  // The connection has ended: a refusal whose header was cut short refuses
  // with the header lines that arrived whole.
  void Finish();

  // Takes as many bytes as fit (at least one); returns how many. When the
  // buffer is full of an unfinished part, that part can never complete and is
  // discarded.
  size_t Append(const uint8_t* bytes, size_t count);
  // The next complete part held, removed from the buffer. A part counts as
  // complete once at least one byte after its body has arrived; a part
  // without Content-Length once the next boundary has arrived. The body is
  // valid until the next Append or Reset.
  bool ParsePart(CPart& part);
  // The size of the latest part dropped as larger than maxBody since the
  // last call (as announced, or as counted for a part without
  // Content-Length), or 0; the next call gives 0 until another is dropped.
  uint64_t TakeDroppedSize();

  // Non-empty when the connection's answer says there will be no stream: the
  // camera's status as it sent it ("401 Unauthorized", printable ASCII only,
  // at most kMaxReasonLength characters), or "not a multipart stream" for a
  // 200 answer without a boundary. Only an answer that starts the connection
  // counts; no part follows it until Reset. A refusal is known once its
  // header has ended (or the connection, see Finish).
  const std::string& Refusal() const { return refusal_; }
  // The header lines of a refusing answer after its status line, as sent
  // (the camera's challenges are there); empty for other refusals.
  const std::string& RefusalHeader() const { return refusalHeader_; }

  bool HeaderParsed() const { return headerParsed_; }
  const std::string& Boundary() const { return boundary_; }
  const std::string& LineEnd() const { return lineEnd_; }
  size_t Held() const { return fill_ - head_; }

 private:
  enum class EStage { Status, ResponseHeader, Boundary, PartHeader, Body, BodyToBoundary, SkipToBoundary };
  enum class EStatusLine { NeedMore, NotStatus, Complete };

  bool ParseResponseHeader();
  EStatusLine ReadStatusLine(size_t s, size_t& lineEnd) const;
  std::string ReasonText(size_t from, size_t to) const;
  void Refuse(size_t headerEnd);
  std::string CutBoundary(size_t from, size_t end) const;
  bool FindPart();
  bool FindBodyEnd(size_t& bodyEnd);
  // Where the body that the boundary at b ends would end: before the "--"
  // and the line end of the boundary's line, not before from.
  size_t BodyEndBefore(size_t b, size_t from) const;
  bool SkipToBoundary();
  void Drop(uint64_t bodySize);
  bool ParsePartHeaders(size_t begin, size_t end);
  bool GetHeaderValue(const std::string& lowerHeaders, const std::string& name, std::string& value) const;
  // Position of pattern within [from, fill), or npos.
  size_t FindBytes(size_t from, const std::string& pattern) const;
  void Resync(size_t after);

  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0;
  size_t maxBody_ = 0;
  size_t head_ = 0;  // first byte not yet consumed
  size_t fill_ = 0;  // bytes held from the buffer start

  EStage stage_ = EStage::Status;
  size_t scan_ = 0;       // where the search of the current stage resumes
  size_t status_ = 0;     // status line of the response being read
  size_t statusEnd_ = 0;  // its line end
  size_t partStart_ = 0;  // boundary of the part being read
  size_t bodyStart_ = 0;
  size_t bodySize_ = 0;
  bool hasLength_ = false;
  std::string mediaType_;
  uint64_t skipped_ = 0;  // SkipToBoundary: body bytes already let go
  uint64_t dropped_ = 0;  // see TakeDroppedSize
  // Buffer position 0 holds the connection's first byte: only an answer
  // there can refuse.
  bool connectionStart_ = true;
  std::string refusal_;
  std::string refusalHeader_;
  // The connection's answer refuses; its header is being read.
  bool refusing_ = false;
  std::string pendingRefusal_;

  bool headerParsed_ = false;
  std::string boundary_;
  std::string headerTerminator_;
  std::string lineEnd_;
};
