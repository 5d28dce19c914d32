#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtsp/wnd_usage_environment.h"

// Totals of one RTP stream's sender as the receiver has seen them so far.
struct CRtpReceptionStats {
  double kBytesReceived = 0;
  uint32_t packetsReceived = 0;
  uint32_t packetsExpected = 0;  // highest extended sequence number - first + 1
  uint32_t minGapUs = 0;         // inter-packet gaps
  uint32_t maxGapUs = 0;
  uint64_t totalGapUs = 0;
};

// The reception quality of a session's RTP streams: sampled every 2000 ms
// (rate and loss per interval, their minimum and maximum) and written as a
// report to the console when the session ends. On the receiver's loop only.
class CQosMeasurement {
 public:
  static constexpr uint32_t kIntervalMs = 2000;

  struct CSubsession {
    std::string medium;
    std::string codec;
  };
  // False when the stream has no sender's statistics yet.
  using StatsSource = std::function<bool(size_t stream, CRtpReceptionStats& stats)>;

  // After a successful PLAY: one record per stream, in SDP order.
  void Begin(int64_t nowUs, size_t streams, StatsSource source);
  bool Begun() const { return !records_.empty(); }
  // One sampling of every record.
  void Measure(int64_t nowUs);
  // Microseconds until the next sampling is due (0 when already late).
  int64_t ScheduleNext(int64_t nowUs);
  // The report for the streams (SDP order); deletes the records.
  void Report(CWndUsageEnvironment& console, const std::vector<CSubsession>& subsessions);

 private:
  struct CRecord {
    int64_t startUs = 0;
    int64_t endUs = 0;
    double kbpsMin = 1e20;
    double kbpsMax = 0;
    double kBytesTotal = 0;
    double lossMin = 1.0;
    double lossMax = 0.0;
    uint32_t packetsReceived = 0;
    uint32_t packetsExpected = 0;
  };
  void ReportRecord(CWndUsageEnvironment& console, size_t stream, const CRecord* record);

  StatsSource source_;
  std::vector<CRecord> records_;
  int64_t nextUs_ = 0;
};
