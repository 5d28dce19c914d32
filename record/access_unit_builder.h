#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "record/recorded_unit.h"
#include "session/frame.h"
#include "video/frame_analyzer.h"

struct AVCodecParserContext;
struct AVCodecContext;

// Turns the video frames of one session into recordable pictures: NAL units
// (one per frame, start codes in front) are gathered into access units, the
// parameter sets in front of a picture joining it; MPEG-4 and JPEG frames are
// pictures already. Each picture says whether it is a key frame and carries
// the track shape (codec, header bytes, size) it needs.
//
// Thread: one at a time (the recorder's reading thread). A frame of a format
// that is not recorded (raw pictures) is ignored.
class CAccessUnitBuilder {
 public:
  CAccessUnitBuilder();
  ~CAccessUnitBuilder();
  CAccessUnitBuilder(const CAccessUnitBuilder&) = delete;
  CAccessUnitBuilder& operator=(const CAccessUnitBuilder&) = delete;

  // Adds a frame taken at arrivalUs; timestampUs is the frame's time on the
  // connection's clock. Pictures that are complete now go to out.
  void Add(const CFrame& frame, int64_t timestampUs, int64_t arrivalUs, bool discontinuity,
           std::vector<CRecordedUnitPtr>& out);
  // The picture still being gathered, if any (at the end of a recording).
  void Flush(std::vector<CRecordedUnitPtr>& out);

 private:
  struct CPending {
    std::shared_ptr<CRecordedUnit> unit;
    bool hasPicture = false;
  };

  void AddNalUnit(const CFrame& frame, int64_t timestampUs, int64_t arrivalUs, std::vector<CRecordedUnitPtr>& out);
  void AddWholePicture(const CFrame& frame, int64_t timestampUs, int64_t arrivalUs,
                       std::vector<CRecordedUnitPtr>& out);
  void Finish(std::shared_ptr<CRecordedUnit> unit, std::vector<CRecordedUnitPtr>& out);
  void RememberParameterSet(int type, const uint8_t* data, size_t size);
  void SetCodec(const char* codec);
  // Reads the picture's size (and, for MPEG-4, whether it is an I picture).
  void Parse(CRecordedUnit& unit);

  CFrameAnalyzer analyzer_;
  std::string codec_;      // libavcodec name of the current format
  bool nalUnits_ = false;  // H.264 / H.265
  bool h265_ = false;
  bool nextDiscontinuity_ = false;
  CPending pending_;
  std::vector<uint8_t> prefix_;  // non-picture NAL units waiting for their picture
  // Latest parameter set of each type, in the order they go into a header.
  std::vector<std::pair<int, std::vector<uint8_t>>> parameterSets_;
  std::vector<uint8_t> mpeg4Config_;
  std::shared_ptr<const CTrackShape> shape_;
  int32_t width_ = 0;
  int32_t height_ = 0;

  AVCodecParserContext* parser_ = nullptr;
  AVCodecContext* parserCodec_ = nullptr;
  void* jpeg_ = nullptr;  // TurboJPEG handle
};
