/*
 * Turns each session's video frames into whole recorded pictures. Add checks the format and
 * flushes on a new connection or codec, then sends NAL units to AddNalUnit and MPEG-4 or JPEG
 * frames to AddWholePicture. AddNalUnit holds non-picture units in prefix_ and closes a picture
 * when the timestamp changes or a parameter set or delimiter arrives. Finish reads the size of key
 * pictures (and of every MPEG-4 picture) and attaches a track shape built from the remembered
 * parameter sets or MPEG-4 configuration. Later pictures reuse that shape object until a key
 * picture brings a different one.
 */
#include "record/access_unit_builder.h"

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/debug_log.h"

namespace {
// NAL unit types: H.264 takes the low five bits of the header byte, H.265 the six bits after the
// first.
constexpr int kH264Sps = 7, kH264Pps = 8, kH264Delimiter = 9;
constexpr int kH265Vps = 32, kH265Sps = 33, kH265Pps = 34, kH265Delimiter = 35;

bool IsParameterSetType(bool h265, int type) {
  return h265 ? (type == kH265Vps || type == kH265Sps || type == kH265Pps) : (type == kH264Sps || type == kH264Pps);
}

// Where the NAL unit's header byte sits: after the start code the sinks put
// in front (3 or 4 bytes).
size_t StartCodeLength(const uint8_t* data, size_t size) {
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
  if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
  // Zero means no start code, so the whole buffer is the unit.
  return 0;
}

void Append(std::vector<uint8_t>& to, const uint8_t* data, size_t size) { to.insert(to.end(), data, data + size); }

// The configuration in front of an MPEG-4 frame's first picture (VOS, VO,
// VOL): the bytes before the first group or picture start code; empty when
// the frame begins with neither of the first three.
std::vector<uint8_t> Mpeg4Config(const uint8_t* data, size_t size) {
  const uint8_t first = CFrameAnalyzer::FirstStartCodeValue(data, static_cast<int32_t>(size));
  // Accepted first codes: 0x00–0x2F (video object, VOL), 0xB0 (VOS) and 0xB5 (visual object).
  if (!(first <= 0x2F || first == 0xB0 || first == 0xB5)) return {};
  // Stops at the first group-of-VOP (0xB3) or VOP (0xB6) start code; a frame with neither yields
  // no configuration.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] == 0xB3 || data[i + 3] == 0xB6))
      return std::vector<uint8_t>(data, data + i);
  }
  return {};
}
}  // namespace

CAccessUnitBuilder::CAccessUnitBuilder() = default;

CAccessUnitBuilder::~CAccessUnitBuilder() {
  if (parser_) av_parser_close(parser_);
  avcodec_free_context(&parserCodec_);
  if (jpeg_) tjDestroy(jpeg_);
}

void CAccessUnitBuilder::SetCodec(const char* codec) {
  // The same codec keeps every remembered parameter set, configuration and shape.
  if (codec_ == codec) return;
  codec_ = codec;
  nalUnits_ = codec_ == "h264" || codec_ == "hevc";
  h265_ = codec_ == "hevc";
  prefix_.clear();
  parameterSets_.clear();
  mpeg4Config_.clear();
  // With no shape, the next key picture always makes a new one.
  shape_.reset();
  width_ = height_ = 0;
  if (parser_) av_parser_close(parser_);
  parser_ = nullptr;
  avcodec_free_context(&parserCodec_);
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec);
  // JPEG sizes come from TurboJPEG instead; PARSER_FLAG_COMPLETE_FRAMES makes the parser take each
  // input as one whole frame.
  if (descriptor && codec_ != "mjpeg") {
    parser_ = av_parser_init(descriptor->id);
    parserCodec_ = avcodec_alloc_context3(nullptr);
    if (parser_) parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  }
  if (codec_ == "mjpeg" && !jpeg_) jpeg_ = tjInitDecompress();
}

void CAccessUnitBuilder::Add(const CFrame& frame, int64_t timestampUs, int64_t arrivalUs, bool discontinuity,
                             std::vector<CRecordedUnitPtr>& out) {
  const CMediaFormat* format = FindMediaFormat(frame.MediaType(), kFromHttp | kFromRtsp);
  if (!format || format->medium != EMedium::Video || !format->recordedCodec || frame.Size() <= 0) return;
  // Units of the old connection are dropped; the next picture carries the discontinuity flag.
  if (discontinuity) {
    // What the old connection left unfinished ends here.
    Flush(out);
    prefix_.clear();
    nextDiscontinuity_ = true;
  }
  // The pending picture is finished under the old codec before SetCodec resets the parser.
  if (codec_ != format->recordedCodec) {
    Flush(out);
    SetCodec(format->recordedCodec);
  }
  if (nalUnits_)
    AddNalUnit(frame, timestampUs, arrivalUs, out);
  else
    AddWholePicture(frame, timestampUs, arrivalUs, out);
}

void CAccessUnitBuilder::AddNalUnit(const CFrame& frame, int64_t timestampUs, int64_t arrivalUs,
                                    std::vector<CRecordedUnitPtr>& out) {
  const uint8_t* data = frame.Data();
  const size_t size = static_cast<size_t>(frame.Size());
  const uint8_t header = CFrameAnalyzer::FirstStartCodeValue(data, frame.Size());
  // Example: header 0x67 gives H.264 type 7 (SPS); header 0x40 gives H.265 type 32 (VPS).
  const int type = h265_ ? (header >> 1) & 0x3F : header & 0x1F;
  // Pictures: H.265 types 0–31, H.264 coded slices 1–5.
  const bool picture = h265_ ? type <= 31 : (type >= 1 && type <= 5);
  const bool parameterSet = IsParameterSetType(h265_, type);
  auto& pending = pending_.unit;

  if (!picture) {
    const bool startsNext = parameterSet || type == (h265_ ? kH265Delimiter : kH264Delimiter);
    // A parameter set or delimiter begins the next access unit, so it closes the pending picture
    // even at the same timestamp.
    if (pending_.hasPicture && (timestampUs != pending->timestampUs || startsNext)) Finish(std::move(pending), out);
    if (pending_.hasPicture)
      Append(pending->data, data, size);  // a trailing SEI of the same picture
    else
      Append(prefix_, data, size);
    if (parameterSet) {
      // Remembered without its start code; Finish puts a four-byte one in front of each.
      const size_t skip = StartCodeLength(data, size);
      RememberParameterSet(type, data + skip, size - skip);
    }
    return;
  }

  // A slice at the same timestamp is another slice of the pending picture.
  if (pending_.hasPicture && timestampUs != pending->timestampUs) Finish(std::move(pending), out);
  if (!pending) {
    auto unit = std::make_shared<CRecordedUnit>();
    unit->medium = EMedium::Video;
    unit->timestampUs = timestampUs;
    unit->arrivalUs = arrivalUs;
    unit->discontinuity = nextDiscontinuity_;
    nextDiscontinuity_ = false;
    pending = std::move(unit);
    pending_.hasPicture = true;
  }
  // Units held in prefix_ go in front of the slice, in arrival order.
  Append(pending->data, prefix_.data(), prefix_.size());
  prefix_.clear();
  Append(pending->data, data, size);
  bool isParameterSet = false, isKey = false;
  if (h265_)
    analyzer_.AnalyzeH265(data, frame.Size(), isParameterSet, isKey);
  else
    analyzer_.AnalyzeH264(data, frame.Size(), isParameterSet, isKey);
  // The picture is key once any of its slices is.
  pending->key = pending->key || isKey;
}

void CAccessUnitBuilder::AddWholePicture(const CFrame& frame, int64_t timestampUs, int64_t arrivalUs,
                                         std::vector<CRecordedUnitPtr>& out) {
  auto unit = std::make_shared<CRecordedUnit>();
  unit->medium = EMedium::Video;
  unit->data.assign(frame.Data(), frame.Data() + frame.Size());
  unit->timestampUs = timestampUs;
  unit->arrivalUs = arrivalUs;
  unit->discontinuity = nextDiscontinuity_;
  nextDiscontinuity_ = false;
  // MPEG-4 keeps the latest configuration seen; Parse decides whether the picture is key.
  if (codec_ == "mpeg4") {
    std::vector<uint8_t> config = Mpeg4Config(unit->data.data(), unit->data.size());
    if (!config.empty()) mpeg4Config_ = std::move(config);
  } else {
    unit->key = true;  // every JPEG stands alone
  }
  Finish(std::move(unit), out);
}

void CAccessUnitBuilder::Flush(std::vector<CRecordedUnitPtr>& out) {
  if (pending_.unit && pending_.hasPicture) Finish(std::move(pending_.unit), out);
  pending_.unit.reset();
  pending_.hasPicture = false;
}

void CAccessUnitBuilder::Finish(std::shared_ptr<CRecordedUnit> unit, std::vector<CRecordedUnitPtr>& out) {
  // Clears the pending picture so a unit moved out of pending_ is not left half-pending.
  pending_.unit.reset();
  pending_.hasPicture = false;
  // Sizes change only at key frames; MPEG-4 needs the parse to tell them.
  if (unit->key || codec_ == "mpeg4") Parse(*unit);
  // Non-key pictures take the last shape; before the first key picture that is null.
  if (unit->key) {
    auto shape = std::make_shared<CTrackShape>();
    shape->medium = EMedium::Video;
    shape->codec = codec_;
    shape->width = width_;
    shape->height = height_;
    if (nalUnits_) {
      for (const auto& [type, bytes] : parameterSets_) {
        static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
        Append(shape->extradata, kStartCode, sizeof kStartCode);
        Append(shape->extradata, bytes.data(), bytes.size());
      }
    } else if (codec_ == "mpeg4") {
      shape->extradata = mpeg4Config_;
    }
    // Unchanged shapes stay one shared object; a new size, codec or header bytes replace it.
    if (!shape_ || shape_->NeedsNewFile(*shape) || shape_->extradata != shape->extradata) shape_ = std::move(shape);
  }
  unit->shape = shape_;
  out.push_back(std::move(unit));
}

void CAccessUnitBuilder::RememberParameterSet(int type, const uint8_t* data, size_t size) {
  // One entry per type: a newer set replaces the older bytes.
  for (auto& [known, bytes] : parameterSets_) {
    if (known == type) {
      bytes.assign(data, data + size);
      return;
    }
  }
  // Kept in type order: VPS, SPS, PPS (and SPS, PPS) is the order decoders read.
  auto at = parameterSets_.begin();
  while (at != parameterSets_.end() && at->first < type) ++at;
  parameterSets_.insert(at, {type, std::vector<uint8_t>(data, data + size)});
}

void CAccessUnitBuilder::Parse(CRecordedUnit& unit) {
  if (codec_ == "mjpeg") {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // Reads only the JPEG header; on failure the previous size stays.
    if (jpeg_ && tjDecompressHeader3(jpeg_, unit.data.data(), static_cast<unsigned long>(unit.data.size()), &width,
                                     &height, &subsampling, &colorspace) == 0) {
      width_ = width;
      height_ = height;
    }
    return;
  }
  if (!parser_ || !parserCodec_) return;
  uint8_t* output = nullptr;
  int outputSize = 0;
  // The whole unit goes in one call; the parser's own output is not used.
  av_parser_parse2(parser_, parserCodec_, &output, &outputSize, unit.data.data(), static_cast<int>(unit.data.size()),
                   AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  const int width = parser_->width > 0 ? parser_->width : parserCodec_->width;
  const int height = parser_->height > 0 ? parser_->height : parserCodec_->height;
  // A size of zero leaves the previous one in place.
  if (width > 0 && height > 0) {
    width_ = width;
    height_ = height;
  }
  if (codec_ == "mpeg4") unit.key = parser_->pict_type == AV_PICTURE_TYPE_I;
}
