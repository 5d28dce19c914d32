#pragma once
#include <cstdint>
#include <string>

#include "record/recorded_unit.h"

struct AVFormatContext;
struct AVIOContext;

// One container file written through libavformat, bytes of every packet as
// they came: Matroska, or fragmented MP4 for ".mp4" (QuickTime's flavour of
// it when there is sound: this libavformat's MP4 holds no PCM, QuickTime's
// holds G.711 and 16-bit PCM as they are). Clusters and fragments end at
// least every second and every write is flushed, so a killed writer leaves a
// file that plays up to its last second or two.
//
// Thread: one at a time. Every failure returns false with a reason that
// names no path beyond what the caller gave.
class CRecordingFile {
 public:
  CRecordingFile() = default;
  ~CRecordingFile();
  CRecordingFile(const CRecordingFile&) = delete;
  CRecordingFile& operator=(const CRecordingFile&) = delete;

  // Creates (or empties) the file. The container follows the extension.
  bool Open(const std::string& path, std::string* error);
  // The tracks, either may be null (not both).
  bool WriteHeader(const CTrackShape* video, const CTrackShape* audio, std::string* error);
  // ptsUs and dtsUs on the recording's clock (0 at its start).
  bool Write(const CRecordedUnit& unit, int64_t ptsUs, int64_t dtsUs, std::string* error);
  // Ends the file (index, sizes) and closes it; safe when not open.
  bool Close(std::string* error);

  bool HeaderWritten() const { return headerWritten_; }
  const std::string& Path() const { return path_; }
  static bool IsMp4Path(const std::string& path);

 private:
  bool Fail(const char* what, int code, std::string* error);

  std::string path_;
  AVIOContext* io_ = nullptr;  // owned until the header hands it to context_
  AVFormatContext* context_ = nullptr;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  bool headerWritten_ = false;
};

// "dir/name-2.mkv" for ("dir/name.mkv", 2).
std::string NumberedPath(const std::string& path, int number);
