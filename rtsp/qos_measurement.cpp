/*
 * Keeps per-stream reception figures for the report written when a session ends. Begin records
 * each stream's totals from the stats source as a starting point. Each Measure turns the change
 * since the last sample into a rate and a loss fraction for that interval and keeps their lowest
 * and highest values. ScheduleNext keeps the samples on a fixed 2000 ms grid. Report writes one
 * block per subsession and clears the records, so Begun is false again.
 */
#include "rtsp/qos_measurement.h"

#include <sstream>

namespace {
// Default stream formatting: six significant digits, e.g. 1234.5678 becomes "1234.57".
std::string Number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}
}  // namespace

// Every record gets its defaults back, so min/max start fresh; a stream whose source has no
// figures yet starts from zero totals.
void CQosMeasurement::Begin(int64_t nowUs, size_t streams, StatsSource source) {
  source_ = std::move(source);
  nextUs_ = nowUs;
  records_.assign(streams, CRecord{});
  for (size_t i = 0; i < streams; ++i) {
    CRecord& r = records_[i];
    r.startUs = r.endUs = nowUs;
    CRtpReceptionStats stats;
    if (source_ && source_(i, stats)) {
      r.kBytesTotal = stats.kBytesReceived;
      r.packetsReceived = stats.packetsReceived;
      r.packetsExpected = stats.packetsExpected;
    }
  }
}

void CQosMeasurement::Measure(int64_t nowUs) {
  for (size_t i = 0; i < records_.size(); ++i) {
    CRecord& r = records_[i];
    // Time since this record's last sample. endUs moves on even when the source has nothing, so
    // the elapsed measurement time still covers the stream.
    const double elapsed = static_cast<double>(nowUs - r.endUs) / 1000000.0;
    r.endUs = nowUs;
    CRtpReceptionStats stats;
    if (!source_ || !source_(i, stats)) continue;
    const double delta = stats.kBytesReceived - r.kBytesTotal;
    r.kBytesTotal = stats.kBytesReceived;
    // Example: 250 kBytes more over 2.0 s gives 8 * 250 / 2 = 1000 kbit/s.
    double kbps = elapsed == 0 ? 0 : 8 * delta / elapsed;
    if (kbps < 0) kbps = 0;
    if (kbps < r.kbpsMin) r.kbpsMin = kbps;
    if (kbps > r.kbpsMax) r.kbpsMax = kbps;
    // Unsigned subtraction, so a counter that wraps past 2^32 still gives the right difference.
    const uint32_t receivedDelta = stats.packetsReceived - r.packetsReceived;
    const uint32_t expectedDelta = stats.packetsExpected - r.packetsExpected;
    r.packetsReceived = stats.packetsReceived;
    r.packetsExpected = stats.packetsExpected;
    // Not clamped: duplicates make a loss below zero.
    const double loss = expectedDelta == 0 ? 0 : 1 - static_cast<double>(receivedDelta) / expectedDelta;
    if (loss < r.lossMin) r.lossMin = loss;
    if (loss > r.lossMax) r.lossMax = loss;
  }
}

int64_t CQosMeasurement::ScheduleNext(int64_t nowUs) {
  // The next time is counted from the last due time, not from now, so a late sample does not shift
  // the grid. Due at 2,000,000 µs but run at 2,100,000 µs: the next is due at 4,000,000 µs,
  // 1,900,000 µs away.
  nextUs_ += int64_t{kIntervalMs} * 1000;
  return nextUs_ >= nowUs ? nextUs_ - nowUs : 0;
}

void CQosMeasurement::Report(CWndUsageEnvironment& console, const std::vector<CSubsession>& subsessions) {
  console << "Begin QOS statistics:\n";
  for (size_t i = 0; i < subsessions.size(); ++i) {
    console << "subsession " + subsessions[i].medium + "/" + subsessions[i].codec + "\n";
    // A subsession with no record reports only zero packet counts.
    ReportRecord(console, i, i < records_.size() ? &records_[i] : nullptr);
  }
  console << "End QOS statistics.\n";
  records_.clear();
}

void CQosMeasurement::ReportRecord(CWndUsageEnvironment& console, size_t stream, const CRecord* r) {
  const uint32_t received = r ? r->packetsReceived : 0;
  const uint32_t expected = r ? r->packetsExpected : 0;
  // Totals as of the last Measure, or Begin if none has run.
  std::string lines = "num_packets_received \t" + std::to_string(received) + "\n";
  // Signed: duplicated packets make more arrive than were expected.
  lines += "num_packets_lost \t" + std::to_string(int64_t{expected} - int64_t{received}) + "\n";
  if (r == nullptr) {
    console << lines;
    return;
  }
  const double seconds = static_cast<double>(r->endUs - r->startUs) / 1000000.0;
  lines += "elapsed_measurement_time \t" + Number(seconds) + "\n";
  lines += "kBytes_received_total \t" + Number(r->kBytesTotal) + "\n";
  lines += "measurement_sampling_interval_ms \t" + std::to_string(kIntervalMs) + "\n";
  // A highest rate of zero means no interval ever measured a positive rate.
  if (r->kbpsMax != 0) {
    lines += "kbits_per_second_min \t" + Number(r->kbpsMin) + "\n";
    lines += "kbits_per_second_ave \t" + Number(seconds == 0 ? 0 : 8 * r->kBytesTotal / seconds) + "\n";
    lines += "kbits_per_second_max \t" + Number(r->kbpsMax) + "\n";
  } else {
    lines += "kbits_per_second_min \tunavailable\nkbits_per_second_ave \tunavailable\nkbits_per_second_max \tunavailable\n";
  }
  // No expected packets counts as total loss: the average shows 100 and the maximum is forced to
  // 100 as well. Unlike the per-interval values, a negative average is clamped to 0.
  double average = expected == 0 ? 1.0 : 1 - static_cast<double>(received) / expected;
  if (average < 0) average = 0;
  lines += "packet_loss_percentage_min \t" + Number(100 * r->lossMin) + "\n";
  lines += "packet_loss_percentage_ave \t" + Number(100 * average) + "\n";
  lines += "packet_loss_percentage_max \t" + Number(average == 1.0 ? 100 : 100 * r->lossMax) + "\n";
  CRtpReceptionStats stats;
  // Gap figures are read fresh from the source, not from the record. They are left out when the
  // source has none.
  if (source_ && source_(stream, stats)) {
    const double gapAverageMs =
        stats.packetsReceived == 0 ? 0 : static_cast<double>(stats.totalGapUs) / 1000.0 / stats.packetsReceived;
    lines += "inter_packet_gap_ms_min \t" + Number(stats.minGapUs / 1000.0) + "\n";
    lines += "inter_packet_gap_ms_ave \t" + Number(gapAverageMs) + "\n";
    lines += "inter_packet_gap_ms_max \t" + Number(stats.maxGapUs / 1000.0) + "\n";
  }
  console << lines;
}
