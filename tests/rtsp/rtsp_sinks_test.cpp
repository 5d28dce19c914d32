#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtsp/base64_decoder.h"
#include "rtsp/data_sink_h264.h"
#include "rtsp/frame_sink.h"
#include "rtsp/qos_measurement.h"
#include "rtsp/rtsp_url.h"
#include "rtsp/wnd_usage_environment.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes FrameBytes(const CFramePtr& f) { return Bytes(f->Data(), f->Data() + f->Size()); }

Bytes WithStartCode(const Bytes& nal) {
  Bytes out(nal.size() + 3, 0);
  out[2] = 1;
  std::copy(nal.begin(), nal.end(), out.begin() + 3);
  return out;
}

struct H264Fixture {
  CFrameQueue queue{16};
  CFrameQueueReader* reader = queue.AttachReader();
  CDataSinkH264 sink{&queue};

  std::vector<CFramePtr> Take() {
    std::vector<CFramePtr> out;
    while (auto f = reader->PopFrame()) out.push_back(f);
    return out;
  }
};

// Records what reaches a sink through the frame adapter.
struct RecordingSink : IDataSink {
  std::vector<Bytes> frames;
  std::vector<int64_t> timestamps;
  void Configure(const CFrameInfo&) override {}
  void PushFrame(const CFrameInfo& info) override {
    frames.emplace_back(info.data, info.data + info.size);
    timestamps.push_back(info.timestamp);
  }
  void PushData(int64_t timestamp, const uint8_t* data, uint32_t size) override {
    PushFrame({"", timestamp, data, size});
  }
  void MarkDiscontinuity() override {}
};
}  // namespace

// SPS of 10 bytes and PPS of 4 bytes, in base64.
constexpr const char* kSps = "Z0IAHpWoKAv+";  // 67 42 00 1e 95 a8 28 0b fe
constexpr const char* kPps = "aM48gA==";      // 68 ce 3c 80
const Bytes kSpsBytes{0x67, 0x42, 0x00, 0x1e, 0x95, 0xa8, 0x28, 0x0b, 0xfe};
const Bytes kPpsBytes{0x68, 0xce, 0x3c, 0x80};

TEST(DataSinkH264, ParameterSetsFromTheSdpComeFirstWithTimestampZero) {
  const std::string sps = kSps;
  const std::string pps = kPps;
  struct Case {
    std::string text;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {sps + "," + pps, {kSpsBytes, kPpsBytes}},
      {sps + "," + pps + ",aGVsbG8=", {kSpsBytes, kPpsBytes}},  // a third piece is ignored
      {sps + ",", {kSpsBytes}},
      {"," + pps, {kPpsBytes}},
      {sps, {}},  // a single set is no pair
      {"", {}},
      {"Z0IA\r\nHpWo KAv+," + pps, {kSpsBytes, kPpsBytes}},  // blanks and line breaks inside base64
  };
  for (const Case& c : cases) {
    H264Fixture f;
    f.sink.Configure({"video/h264", 0, reinterpret_cast<const uint8_t*>(c.text.c_str()),
                      static_cast<uint32_t>(c.text.size())});
    const auto frames = f.Take();
    ASSERT_EQ(frames.size(), c.frames.size()) << c.text;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(FrameBytes(frames[i]), WithStartCode(c.frames[i])) << c.text;
      EXPECT_EQ(frames[i]->Timestamp(), 0) << c.text;
      EXPECT_EQ(frames[i]->MediaType(), "video/h264") << c.text;
    }
  }
}

TEST(DataSinkH264, EveryNalUnitIsOneFrameWithAStartCode) {
  H264Fixture f;
  f.sink.Configure({"video/h264", 0, reinterpret_cast<const uint8_t*>(""), 0});
  Bytes nal(1000, 0x5a);
  nal[0] = 0x65;
  f.sink.PushData(1500000, nal.data(), static_cast<uint32_t>(nal.size()));
  const auto frames = f.Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->Size(), 1003);
  EXPECT_EQ(FrameBytes(frames[0]), WithStartCode(nal));
  EXPECT_EQ(frames[0]->Timestamp(), 1500000);
  EXPECT_EQ(frames[0]->MediaType(), "video/h264");
}

TEST(Base64Decoder, IncompleteGroupsAndPaddingStayInBounds) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"aGVsbG8=", {'h', 'e', 'l', 'l', 'o'}},
      {"aGk=", {'h', 'i'}},
      {"aA==", {'h'}},
      {"aGVsbG", {'h', 'e', 'l'}},  // the incomplete last group is dropped
      {"aG", {}},
      {"====", {}},
      {"!!!!aGk=", {'h', 'i'}},                 // characters outside the alphabet are skipped
      {"aGVsbG8==", {'h', 'e', 'l', 'l'}},  // never more than the size the text announces
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
}

TEST(FrameSink, SplitsAnnexBBuffersIntoNalUnits) {
  struct Case {
    const char* name;
    Bytes buffer;
    std::vector<Bytes> nals;
  };
  const Case cases[] = {
      {"three-byte start codes", {0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
      {"four-byte start codes", {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x65, 9, 9}, {{0x67, 1}, {0x65, 9, 9}}},
      {"no start code", {0x65, 1, 2, 3}, {{0x65, 1, 2, 3}}},
      {"empty NAL units skipped", {0, 0, 1, 0, 0, 1, 0x09, 0x10}, {{0x09, 0x10}}},
      {"zero inside a NAL unit", {0, 0, 1, 0x65, 0, 0, 3, 0, 7}, {{0x65, 0, 0, 3, 0, 7}}},
      {"start code at the very end", {0, 0, 1, 0x41, 5, 0, 0, 1}, {{0x41, 5}}},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> got;
    ForEachNalUnit(c.buffer.data(), c.buffer.size(), [&](const uint8_t* p, size_t n) { got.emplace_back(p, p + n); });
    EXPECT_EQ(got, c.nals) << c.name;
  }
}

TEST(FrameSink, DeliversCutsSkipsEmptyPrefixesTheFirstAndStopsAtAClosedGate) {
  RecordingSink sink;
  auto gate = std::make_shared<CSinkGate>();
  CFrameSink whole(&sink, gate, 4, false);
  const Bytes frame{1, 2, 3, 4, 5, 6};
  whole.OnFrame(frame.data(), frame.size(), 1500000);
  whole.OnFrame(frame.data(), 0, 7);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0], (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(sink.timestamps[0], 1500000);

  CFrameSink nals(&sink, gate, 100, true);
  const Bytes glued{0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3};
  nals.OnFrame(glued.data(), glued.size(), 40);
  ASSERT_EQ(sink.frames.size(), 4u);
  EXPECT_EQ(sink.frames[1], (Bytes{0x67, 1}));
  EXPECT_EQ(sink.frames[3], (Bytes{0x65, 3}));
  EXPECT_EQ(nals.FramesDelivered(), 3u);

  // A configuration known only from the SDP rides in front of the first frame alone.
  CFrameSink configured(&sink, gate, 100, false);
  configured.SetFirstFramePrefix({0, 0, 1, 0xb0});
  configured.OnFrame(frame.data(), 2, 80);
  configured.OnFrame(frame.data(), 2, 120);
  ASSERT_EQ(sink.frames.size(), 6u);
  EXPECT_EQ(sink.frames[4], (Bytes{0, 0, 1, 0xb0, 1, 2}));
  EXPECT_EQ(sink.frames[5], (Bytes{1, 2}));

  gate->Close();
  whole.OnFrame(frame.data(), frame.size(), 1);
  EXPECT_EQ(sink.frames.size(), 6u);
}

TEST(RtspUrl, CredentialsLeaveTheLocationDecoded) {
  struct Case {
    const char* url;
    bool ok;
    const char* location;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"rtsp://10.0.0.5:554/live", true, "rtsp://10.0.0.5:554/live", "", ""},
      {"RTSP://cam/live?x=1", true, "rtsp://cam/live?x=1", "", ""},
      {"rtsp://admin:s%40c%2Fret@cam:8554/h264", true, "rtsp://cam:8554/h264", "admin", "s@c/ret"},
      {"rtsp://admin:p@ss@cam/x", true, "rtsp://cam/x", "admin", "p@ss"},
      {"rtsp://user@cam/x@y", true, "rtsp://cam/x@y", "user", ""},
      {"rtsp:///nohost", false, "", "", ""},
      {"http://cam/x", false, "", "", ""},
  };
  for (const Case& c : cases) {
    CRtspUrl parts;
    ASSERT_EQ(SplitRtspUrl(c.url, parts), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(parts.location, c.location) << c.url;
    EXPECT_EQ(parts.user, c.user) << c.url;
    EXPECT_EQ(parts.password, c.password) << c.url;
  }
}

TEST(WndUsageEnvironment, DropsCompleteLinesAndKeepsAPartialOne) {
  CWndUsageEnvironment console;
  std::vector<std::string> lines;
  console.SetLineObserver([&](const std::string& l) { lines.push_back(l); });
  console << "Setup video/H264";
  EXPECT_TRUE(lines.empty());
  console << " subsession\nMedia: ";
  console << "audio\nA\nB\n";
  EXPECT_EQ(lines, (std::vector<std::string>{"Setup video/H264 subsession", "Media: audio", "A", "B"}));
}

TEST(QosMeasurement, ReportsRatesLossAndGapsPerStream) {
  CWndUsageEnvironment console;
  std::string report;
  console.SetLineObserver([&](const std::string& l) { report += l + "\n"; });

  // A session that never reached PLAY: names and zero packets only.
  CQosMeasurement none;
  none.Report(console, {{"video", "H264"}});
  EXPECT_EQ(report,
            "Begin QOS statistics:\nsubsession video/H264\nnum_packets_received \t0\nnum_packets_lost \t0\n"
            "End QOS statistics.\n");

  // Stream 0 gets 200 of 210 packets (100 kB) in 2 s; stream 1 has no sender yet.
  CRtpReceptionStats video{};
  bool videoHasSender = false;
  CQosMeasurement qos;
  qos.Begin(1000000, 2, [&](size_t i, CRtpReceptionStats& s) {
    if (i != 0 || !videoHasSender) return false;
    s = video;
    return true;
  });
  EXPECT_EQ(qos.ScheduleNext(1000000), 2000000);
  video = {100.0, 200, 210, 1000, 80000, 19900000};
  videoHasSender = true;
  qos.Measure(3000000);
  EXPECT_EQ(qos.ScheduleNext(9000000), 0);  // late: run at once
  report.clear();
  qos.Report(console, {{"video", "H264"}, {"audio", "PCMU"}});
  EXPECT_NE(report.find("subsession video/H264\nnum_packets_received \t200\nnum_packets_lost \t10\n"
                        "elapsed_measurement_time \t2\nkBytes_received_total \t100\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("kbits_per_second_min \t400\nkbits_per_second_ave \t400\nkbits_per_second_max \t400\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("inter_packet_gap_ms_min \t1\ninter_packet_gap_ms_ave \t99.5\ninter_packet_gap_ms_max \t80\n"),
            std::string::npos)
      << report;
  // Nothing received: rates unavailable, all of it lost, no gap lines.
  EXPECT_NE(report.find("subsession audio/PCMU\nnum_packets_received \t0\nnum_packets_lost \t0\n"
                        "elapsed_measurement_time \t2\nkBytes_received_total \t0\nmeasurement_sampling_interval_ms "
                        "\t2000\nkbits_per_second_min \tunavailable\nkbits_per_second_ave \tunavailable\n"
                        "kbits_per_second_max \tunavailable\npacket_loss_percentage_min \t100\n"
                        "packet_loss_percentage_ave \t100\npacket_loss_percentage_max \t100\nEnd QOS statistics.\n"),
            std::string::npos)
      << report;
}

TEST(DataSinkH265, VideoSequenceAndPictureParameterSetsComeFirstInThatOrder) {
  // Out of order in the text, two PPS: VPS, SPS, PPS, PPS come out.
  const std::string text = "sprop-sps=QgE=;sprop-pps=RAE=,RAI=;sprop-vps=QAE=";
  CFrameQueue queue(8);
  CFrameQueueReader* reader = queue.AttachReader();
  CDataSinkH265 sink(&queue);
  sink.Configure({"video/h265", 0, reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<uint32_t>(text.size())});
  std::vector<Bytes> frames;
  while (auto f = reader->PopFrame()) frames.push_back(FrameBytes(f));
  EXPECT_EQ(frames, (std::vector<Bytes>{{0, 0, 1, 0x40, 0x01}, {0, 0, 1, 0x42, 0x01}, {0, 0, 1, 0x44, 0x01},
                                         {0, 0, 1, 0x44, 0x02}}));
  const uint8_t nal[] = {0x26, 0x01, 0xaf};
  sink.PushData(40000, nal, sizeof nal);
  const auto frame = reader->PopFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(FrameBytes(frame), (Bytes{0, 0, 1, 0x26, 0x01, 0xaf}));
  EXPECT_EQ(frame->MediaType(), "video/h265");
}
