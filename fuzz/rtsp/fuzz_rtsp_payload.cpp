// Depayloaded H.264 buffers cut into NAL units, and camera URLs taken apart:
// every NAL unit lies inside the buffer, and no URL crashes the split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtsp/frame_sink.h"
#include "rtsp/rtsp_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t covered = 0;
  ForEachNalUnit(data, size, [&](const uint8_t* nal, size_t n) {
    if (n == 0 || nal < data || nal + n > data + size) std::abort();
    covered += n;
  });
  if (covered > size) std::abort();

  CRtspUrl parts;
  const std::string url = "rtsp://" + std::string(reinterpret_cast<const char*>(data), size);
  if (SplitRtspUrl(url, parts) && parts.location.compare(0, 7, "rtsp://") != 0) std::abort();
  return 0;
}
