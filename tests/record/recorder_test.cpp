#include "record/recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/record/recording_probe.h"
#include "tests/video/test_streams.h"

namespace {
using namespace std::chrono_literals;
using test_streams::Bytes;
using recordtest::Recording;

constexpr int64_t kFrameUs = 40000;
constexpr int64_t kSoundUs = 20000;

// What a test camera sends: video frames as the receivers frame them (one
// NAL unit per frame for H.264/H.265), each with its picture's number.
struct CCameraFrames {
  std::string mediaType;
  std::vector<Bytes> frames;
  std::vector<int> picture;  // the picture each frame belongs to
  std::vector<bool> key;     // per picture
};

CCameraFrames Encode(const std::string& encoder, int width, int height, int pictures, int gop) {
  CCameraFrames c;
  test_streams::EncodeOptions o;
  o.encoder = encoder;
  o.width = width;
  o.height = height;
  o.frames = pictures;
  o.gop = gop;
  const auto packets = test_streams::Encode(o, test_streams::PaintPattern);
  const bool nal = encoder == "libx264" || encoder == "libx265";
  c.mediaType = encoder == "libx264" ? "video/h264" : encoder == "libx265" ? "video/h265"
                : encoder == "mpeg4"  ? "video/mp4v-es"
                                      : "video/jpeg";
  for (size_t i = 0; i < packets.size(); ++i) {
    c.key.push_back(encoder == "mjpeg" || static_cast<int>(i) % gop == 0);
    if (!nal) {
      c.frames.push_back(packets[i]);
      c.picture.push_back(static_cast<int>(i));
      continue;
    }
    for (auto& unit : test_streams::SplitNalUnits(packets[i])) {
      c.frames.push_back(std::move(unit));
      c.picture.push_back(static_cast<int>(i));
    }
  }
  return c;
}

void Push(CFrameQueue& queue, const std::string& type, int64_t timestamp, const Bytes& bytes) {
  auto frame = std::make_shared<CFrame>();
  ASSERT_TRUE(frame->Init(type, timestamp, static_cast<int32_t>(bytes.size())));
  ASSERT_TRUE(frame->Append(bytes.data(), static_cast<int32_t>(bytes.size())));
  queue.Push(frame);
}

Bytes SoundPayload(int index, size_t bytes) {
  Bytes b(bytes);
  for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(index * 7 + i * 3);
  return b;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrel-rec-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    recorder_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A recorder on fresh queues, large enough that no frame is dropped when
  // a test pushes faster than a camera would.
  void MakeRecorder(bool sourceTimestamps = true) {
    recorder_ = std::make_unique<CRecorder>(&video_, &audio_, sourceTimestamps);
    recorder_->SetStoppedCallback([this](const std::string& reason) {
      std::lock_guard lk(lock_);
      reasons_.push_back(reason);
      changed_.notify_all();
    });
    recorder_->Start();
  }
  void WaitForUnits(uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (recorder_->UnitsTaken() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    ASSERT_GE(recorder_->UnitsTaken(), n);
  }
  std::string WaitForReason() {
    std::unique_lock lk(lock_);
    changed_.wait_for(lk, 30s, [this] { return !reasons_.empty(); });
    return reasons_.empty() ? "(none)" : reasons_.front();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  CFrameQueue video_{4000};
  CFrameQueue audio_{4000};
  std::unique_ptr<CRecorder> recorder_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> reasons_;
};

struct FormatCase {
  std::string encoder;
  std::string sound;  // media type, empty for none
  size_t soundBytes;
  std::string file;
  std::string videoCodec, audioCodec, container;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.encoder << " " << c.sound << " " << c.file; }

class RecorderFormatTest : public RecorderTest, public ::testing::WithParamInterface<FormatCase> {};

// Starts in the middle of the second GOP: the file must begin with that GOP's
// key frame (already received), carry the parameter sets in its header and
// hold every later picture and sound payload as sent.
TEST_P(RecorderFormatTest, KeepsWhatTheCameraSentFromTheNewestKeyFrame) {
  const FormatCase& c = GetParam();
  if (!test_streams::HasEncoder(c.encoder)) GTEST_SKIP() << c.encoder << " missing";
  const CCameraFrames cam = Encode(c.encoder, 64, 48, 40, 10);
  MakeRecorder();
  const bool nal = cam.mediaType == "video/h264" || cam.mediaType == "video/h265";

  uint64_t units = 0;
  int sound = 0;
  std::vector<Bytes> sentSound;
  size_t next = 0;
  auto pushPictures = [&](int until) {  // pictures [.., until)
    while (next < cam.frames.size() && cam.picture[next] < until) {
      const int p = cam.picture[next];
      Push(video_, cam.mediaType, p * kFrameUs, cam.frames[next]);
      if (next + 1 == cam.frames.size() || cam.picture[next + 1] != p) {
        ++units;
        for (int k = 0; k < 2 && !c.sound.empty(); ++k, ++sound) {
          sentSound.push_back(SoundPayload(sound, c.soundBytes));
          Push(audio_, c.sound, sound * kSoundUs, sentSound.back());
          ++units;
        }
      }
      ++next;
    }
  };
  pushPictures(15);
  // A NAL unit stream's last picture ends only with the next one's first unit.
  WaitForUnits(units - (nal ? 1 : 0));
  const std::string path = Path(c.file);
  std::string error;
  ASSERT_TRUE(recorder_->StartRecording(path, &error)) << error;
  EXPECT_TRUE(recorder_->IsRecording());
  pushPictures(40);
  WaitForUnits(units - (nal ? 1 : 0));
  recorder_->StopRecording();
  EXPECT_FALSE(recorder_->IsRecording());
  EXPECT_EQ(WaitForReason(), "");

  const Recording r = recordtest::ReadRecording(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.format.find(c.container), 0u) << r.format;
  EXPECT_EQ(r.streams, c.sound.empty() ? 1 : 2);
  EXPECT_EQ(r.video.codec, c.videoCodec);
  EXPECT_EQ(r.video.width, 64);
  EXPECT_EQ(r.video.height, 48);
  ASSERT_FALSE(r.video.packets.empty());
  EXPECT_TRUE(r.video.packets.front().key);
  // From the newest key frame before the start (every JPEG is one) to
  // picture 39, which for NAL units is still open at the stop.
  int first = 14;
  while (!cam.key[first]) --first;
  const size_t expected = 40 - first - (nal ? 1 : 0);
  ASSERT_EQ(r.video.packets.size(), expected);
  for (size_t k = 0; k < expected; ++k) {
    const int p = first + static_cast<int>(k);
    Bytes sent;
    for (size_t i = 0; i < cam.frames.size(); ++i)
      if (cam.picture[i] == p) sent.insert(sent.end(), cam.frames[i].begin(), cam.frames[i].end());
    const auto& got = r.video.packets[k];
    if (nal) {
      EXPECT_EQ(recordtest::LengthPrefixedNalUnits(got.data), recordtest::AnnexBNalUnits(sent)) << "picture " << p;
    } else {
      EXPECT_EQ(got.data, sent) << "picture " << p;
    }
    EXPECT_NEAR(got.ptsUs, (p - first) * kFrameUs, 1000) << "picture " << p;
    EXPECT_EQ(got.key, cam.key[p]) << "picture " << p;
  }
  EXPECT_NEAR(r.video.packets.back().ptsUs, (expected - 1) * kFrameUs, kFrameUs);
  if (nal || c.videoCodec == "mpeg4") {
    EXPECT_FALSE(r.video.extradata.empty());  // parameter sets in the header
  }
  if (!c.sound.empty()) {
    EXPECT_EQ(r.audio.codec, c.audioCodec);
    Bytes all, got;
    for (const auto& s : sentSound) all.insert(all.end(), s.begin(), s.end());
    for (const auto& p : r.audio.packets) got.insert(got.end(), p.data.begin(), p.data.end());
    // Sound from the first picture on, as sent: a run of the sent bytes.
    ASSERT_GE(got.size(), expected * 2 * c.soundBytes * 8 / 10);
    EXPECT_NE(std::search(all.begin(), all.end(), got.begin(), got.end()), all.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RecorderFormatTest,
    ::testing::Values(FormatCase{"libx264", "audio/pcmu", 160, "a.mkv", "h264", "pcm_mulaw", "matroska"},
                      FormatCase{"libx264", "audio/l16;rate=16000;channels=1", 640, "b.mp4", "h264", "pcm_s16be",
                                 "mov"},
                      FormatCase{"libx264", "", 0, "c.mp4", "h264", "", "mov"},
                      FormatCase{"libx265", "audio/pcma", 160, "d.mkv", "hevc", "pcm_alaw", "matroska"},
                      FormatCase{"mpeg4", "audio/pcma", 160, "e.mkv", "mpeg4", "pcm_alaw", "matroska"},
                      FormatCase{"mjpeg", "audio/pcmu", 160, "f.mp4", "mjpeg", "pcm_mulaw", "mov"},
                      FormatCase{"mjpeg", "", 0, "g.recording", "mjpeg", "", "matroska"}),
    [](const auto& info) { return info.param.videoCodec + "_" + std::to_string(info.index); });

// A camera that reconnects: one file, timestamps only increasing, the time
// without pictures kept as a gap although the new connection's clock starts
// at 0 again.
TEST_F(RecorderTest, AReconnectGoesOnInTheSameFileWithItsGap) {
  if (!test_streams::HasEncoder("libx264")) GTEST_SKIP();
  const CCameraFrames cam = Encode("libx264", 64, 48, 10, 10);
  MakeRecorder();
  std::string error;
  ASSERT_TRUE(recorder_->StartRecording(Path("r.mkv"), &error)) << error;
  constexpr auto kGap = 600ms;
  for (int connection = 0; connection < 2; ++connection) {
    if (connection == 1) {
      std::this_thread::sleep_for(kGap);
      video_.MarkDiscontinuity();
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < cam.frames.size(); ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(cam.picture[i] * kFrameUs));
      Push(video_, cam.mediaType, cam.picture[i] * kFrameUs, cam.frames[i]);
    }
  }
  WaitForUnits(19);
  recorder_->StopRecording();

  const Recording r = recordtest::ReadRecording(Path("r.mkv"));
  ASSERT_TRUE(r.opened);
  ASSERT_EQ(r.video.packets.size(), 19u);
  int64_t biggestStep = 0;
  for (size_t k = 1; k < r.video.packets.size(); ++k) {
    const int64_t step = r.video.packets[k].ptsUs - r.video.packets[k - 1].ptsUs;
    EXPECT_GT(step, 0) << "packet " << k;
    biggestStep = std::max(biggestStep, step);
  }
  EXPECT_TRUE(r.video.packets[10].key);
  // The gap: the wait plus the frame time, less what scheduling may eat.
  EXPECT_GE(biggestStep, 500000);
  EXPECT_LT(biggestStep, 3000000);
  EXPECT_FALSE(std::filesystem::exists(Path("r-2.mkv")));
}

// A new picture size (or codec) cannot go on in the same file: the rest
// goes to name-2 beside it, each file whole.
TEST_F(RecorderTest, ASizeChangeStartsTheNextNumberedFile) {
  if (!test_streams::HasEncoder("libx264")) GTEST_SKIP();
  const CCameraFrames small = Encode("libx264", 64, 48, 10, 10);
  const CCameraFrames large = Encode("libx264", 96, 64, 10, 10);
  MakeRecorder();
  std::string error;
  ASSERT_TRUE(recorder_->StartRecording(Path("s.mkv"), &error)) << error;
  int64_t t = 0;
  for (const CCameraFrames* cam : {&small, &large}) {
    for (size_t i = 0; i < cam->frames.size(); ++i)
      Push(video_, cam->mediaType, t + cam->picture[i] * kFrameUs, cam->frames[i]);
    t += 10 * kFrameUs;
  }
  WaitForUnits(19);
  recorder_->StopRecording();

  const Recording first = recordtest::ReadRecording(Path("s.mkv"));
  const Recording second = recordtest::ReadRecording(Path("s-2.mkv"));
  ASSERT_TRUE(first.opened && second.opened);
  EXPECT_EQ(first.video.width, 64);
  EXPECT_EQ(first.video.packets.size(), 10u);
  EXPECT_EQ(second.video.width, 96);
  EXPECT_EQ(second.video.height, 64);
  EXPECT_EQ(second.video.packets.size(), 9u);
  ASSERT_FALSE(second.video.packets.empty());
  EXPECT_TRUE(second.video.packets.front().key);
  EXPECT_EQ(second.video.packets.front().ptsUs, 0);
}

TEST_F(RecorderTest, APathThatCannotBeWrittenFailsAtTheStart) {
  MakeRecorder();
  std::string error;
  EXPECT_FALSE(recorder_->StartRecording(Path("no-such-folder/x.mkv"), &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(recorder_->IsRecording());
  CRecorder idle(&video_, &audio_, true);  // no session running
  EXPECT_FALSE(idle.StartRecording(Path("x.mkv"), &error));
}

// A disk that is full, or too slow to keep up, ends the recording with a
// reason; the frames keep flowing to the other readers meanwhile.
TEST_F(RecorderTest, AFullOrSlowDiskEndsTheRecordingWithAReason) {
  if (!test_streams::HasEncoder("libx264")) GTEST_SKIP();
  struct Case {
    const char* name;
    bool fifo;
    const char* reason;
  };
  const CCameraFrames cam = Encode("libx264", 320, 240, 50, 50);
  for (const Case& c : {Case{"full", false, "No space left"}, Case{"slow", true, "too slow"}}) {
    SCOPED_TRACE(c.name);
    reasons_.clear();
    MakeRecorder();
    CFrameQueueReader* viewer = video_.AttachReader();
    std::string path = "/dev/full";
    int drain = -1;
    if (c.fifo) {
      // A reader that never reads: every write waits once the pipe is full.
      path = Path("slow.mkv");
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      drain = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(drain, 0);
    }
    std::string error;
    ASSERT_TRUE(recorder_->StartRecording(path, &error)) << error;
    size_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (int round = 0; recorder_->IsRecording() && std::chrono::steady_clock::now() < until; ++round) {
      for (size_t i = 0; i < cam.frames.size(); ++i) {
        Push(video_, cam.mediaType, (round * 50 + cam.picture[i]) * kFrameUs, cam.frames[i]);
        while (viewer->PopFrame()) ++seen;
      }
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(WaitForReason().find(c.reason), std::string::npos) << WaitForReason();
    EXPECT_FALSE(recorder_->IsRecording());
    EXPECT_GT(seen, 0u);
    if (drain >= 0) {
      // Let the stuck write finish so that the writer can be joined.
      std::thread reader([drain] {
        char buffer[65536];
        for (;;) {
          const ssize_t n = read(drain, buffer, sizeof buffer);
          if (n == 0 || (n < 0 && errno != EAGAIN)) break;  // the writer has closed it
          if (n < 0) std::this_thread::sleep_for(1ms);
        }
      });
      recorder_.reset();
      reader.join();
      close(drain);
    }
    video_.DetachReader(viewer);
    recorder_.reset();
  }
}

}  // namespace
