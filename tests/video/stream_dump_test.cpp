/*
 * Tests CStreamDump as used by a CProcessingThread: frames pushed into CDataSink pass through
 * CFrameQueue to a worker thread, which hands them to ProcessFrame. In mode 0 each payload is
 * saved as a new numbered file and passed on unchanged. In mode 1 the payloads of numbered files
 * replace received frames, and frames with no usable file are dropped. Other modes, or an empty
 * base, leave the filesystem alone. Each test works in its own temporary folder.
 */
#include "video/stream_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "session/data_sink.h"
#include "session/frame_queue.h"
#include "video/processing_thread.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A worker that keeps what it is given, to compare with what was sent.
class CRecordingWorker : public CProcessingThread {
 public:
  // The worker is built on the shared fixture queue, with the file base and mode under test.
  CRecordingWorker(CFrameQueue* queue, uint32_t bufferSize, std::string base, int32_t mode)
      : CProcessingThread(EThreadPriority::Normal, queue, nullptr, bufferSize, std::move(base), mode) {}
  // Derived members such as lock_ and frames_ are destroyed before the base destructor runs, so
  // the thread must be stopped here, before ProcessFrame can touch them.
  ~CRecordingWorker() override { Stop(); }

  bool WaitFrames(size_t n) {
    std::unique_lock lk(lock_);
    // Gives up after 10 seconds and returns false, so a lost frame fails the test instead of
    // hanging it.
    return done_.wait_for(lk, 10s, [&] { return frames_.size() >= n; });
  }
  // Returns a copy taken under the lock, since the worker thread may still be appending.
  std::vector<std::pair<std::string, Bytes>> Frames() {
    std::lock_guard lk(lock_);
    return frames_;
  }

 protected:
  // Called on the worker thread; it records the codec and bytes, then wakes WaitFrames.
  void ProcessFrame(const uint8_t* data, uint32_t size, std::string codec, int64_t) override {
    std::lock_guard lk(lock_);
    frames_.emplace_back(std::move(codec), Bytes(data, data + size));
    done_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  std::vector<std::pair<std::string, Bytes>> frames_;
};

class StreamDump : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests in different folders;
    // remove_all clears anything left by an earlier run.
    dir = fs::temp_directory_path() /
          ("video_dump_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    base = (dir / "cam").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  static Bytes Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  void Push(const std::string& mediaType, const Bytes& b) {
    sink.PushFrame(CFrameInfo{mediaType, 0, b.data(), static_cast<uint32_t>(b.size())});
  }
  // For example, codec "h264" and number 0 give ".../cam_h264_0.raw".
  std::string File(const std::string& codec, int n) const { return base + "_" + codec + "_" + std::to_string(n) + ".raw"; }

  fs::path dir;
  std::string base;
  CFrameQueue queue{64};
  CDataSink sink{&queue};
};

// In write mode, file n holds the nth payload and the channel receives the same bytes; no file is
// created beyond the last frame.
TEST_F(StreamDump, WriteModeStoresEachPayloadUnderItsNumberAndPassesItOn) {
  const std::vector<Bytes> frames = {{0, 0, 1, 0x67, 0x42, 0x00, 0x1e}, {0, 0, 1, 0x68, 0xce}, {0, 0, 1, 0x65, 0, 0, 0, 9}};
  CRecordingWorker worker(&queue, 5000000, base, 0);
  worker.Start();
  for (const auto& f : frames) Push("video/h264", f);
  ASSERT_TRUE(worker.WaitFrames(frames.size()));
  worker.Stop();
  const auto seen = worker.Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(Read(File("h264", static_cast<int>(i))), frames[i]) << "file " << i;
    EXPECT_EQ(seen[i].second, frames[i]) << "frame " << i << " reached the channel changed";
  }
  EXPECT_FALSE(fs::exists(File("h264", static_cast<int>(frames.size()))));

  // A new session numbers from 0 again, with the codec in the name.
  CRecordingWorker again(&queue, 5000000, base, 0);
  again.Start();
  Push("audio/pcmu", {1, 2, 3});
  ASSERT_TRUE(again.WaitFrames(1));
  again.Stop();
  EXPECT_EQ(Read(File("pcmu", 0)), (Bytes{1, 2, 3}));
  EXPECT_EQ(Read(File("h264", 0)), frames[0]);
}

// Files are named by the codec's word alone: an RTSP L16 stream's media type
// carries the SDP's parameters after it.
TEST_F(StreamDump, FileNamesTakeTheCodecWordOnly) {
  CRecordingWorker worker(&queue, 5000000, base, 0);
  worker.Start();
  Push("audio/l16;rate=16000;channels=1", {1, 2});
  Push("audio/l16;rate=16000;channels=1", {3, 4});
  ASSERT_TRUE(worker.WaitFrames(2));
  worker.Stop();
  // The channel's codec string is the media type after the slash, parameters included.
  EXPECT_EQ(worker.Frames()[0].first, "l16;rate=16000;channels=1") << "the channel still gets the parameters";
  EXPECT_EQ(Read(File("l16", 0)), (Bytes{1, 2}));
  EXPECT_EQ(Read(File("l16", 1)), (Bytes{3, 4}));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  // Only the two l16 files exist; no file name carries the parameters.
  EXPECT_EQ(files, 2u);
  // Each of the seven '/' and '.' characters in "x/../../etc" becomes '_', giving "x_______etc".
  EXPECT_EQ(CStreamDump::FileName("/d/x", "x/../../etc", 3), "/d/x_x_______etc_3.raw") << "no way out of the folder";
}

// Writing creates new files only: a file of the same name, or a link there,
// is left as it is and the frame is not written, while the display goes on.
TEST_F(StreamDump, WritingNeverOverwritesAFileNorFollowsALink) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  // Files 0 to 2 are occupied in three ways (a plain file, a dangling link and a link to an
  // existing file), so only frame 3 may produce a file.
  Write(File("h264", 0), Bytes{9, 9, 9});                                       // an earlier session's file
  fs::create_symlink(elsewhere / "victim", File("h264", 1));                    // a link to a file to be made
  Write(elsewhere / "kept", Bytes{7});
  fs::create_symlink(elsewhere / "kept", File("h264", 2));                      // a link to a file that exists
  const std::vector<Bytes> frames = {{0, 0, 1, 0x65, 1}, {0, 0, 1, 0x41, 2}, {0, 0, 1, 0x41, 3}, {0, 0, 1, 0x41, 4}};
  CRecordingWorker worker(&queue, 5000000, base, 0);
  worker.Start();
  for (const auto& f : frames) Push("video/h264", f);
  ASSERT_TRUE(worker.WaitFrames(frames.size()));
  worker.Stop();
  // Skipped writes do not hold frames back: all four reach the channel.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(worker.Frames()[i].second, frames[i]) << "frame " << i;
  EXPECT_EQ(Read(File("h264", 0)), (Bytes{9, 9, 9}));
  EXPECT_TRUE(fs::is_symlink(File("h264", 1)));
  EXPECT_FALSE(fs::exists(elsewhere / "victim"));
  EXPECT_EQ(Read(elsewhere / "kept"), (Bytes{7}));
  EXPECT_EQ(Read(File("h264", 3)), frames[3]);
}

TEST_F(StreamDump, ReplayModeReplacesFramesInOrderAndWaitsAtTheFirstGap) {
  // Files 0, 1, 2 and 4 have sizes 10 + n and are filled with n, so each replayed frame shows
  // which file it came from.
  for (int i = 0; i < 3; ++i) Write(File("h264", i), Bytes(static_cast<size_t>(10 + i), static_cast<uint8_t>(i)));
  Write(File("h264", 4), Bytes(14, 4));  // 3 is missing
  CRecordingWorker worker(&queue, 5000000, base, 1);
  worker.Start();
  for (int i = 0; i < 6; ++i) Push("video/h264", Bytes{0, 0, 1, 0x41, static_cast<uint8_t>(0xE0 + i)});
  // Only files 0 to 2 can be replayed while file 3 is missing.
  ASSERT_TRUE(worker.WaitFrames(3));
  // Received frames only clock the replay; whatever arrives while file 3 is
  // missing is dropped and the next frame tries file 3 again.
  Write(File("h264", 3), Bytes(13, 3));
  for (int i = 0; i < 3; ++i) Push("video/h264", Bytes{0, 0, 1, 0x41});
  ASSERT_TRUE(worker.WaitFrames(5));
  worker.Stop();
  const auto seen = worker.Frames();
  ASSERT_GE(seen.size(), 5u);
  // The replayed frames carry the bare codec "h264", and frames 3 and 4 come from the files
  // written later.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(seen[i].first, "h264");
    EXPECT_EQ(seen[i].second, Bytes(10 + i, static_cast<uint8_t>(i))) << "replayed frame " << i;
  }
}

TEST_F(StreamDump, ReplayStopsAtAMissingOrTooLargeFile) {
  // This is mode 1 with a buffer of 8 bytes, so a file larger than 8 bytes cannot replace a frame.
  auto dump = CStreamDump::Create(base, 1, 8);
  ASSERT_TRUE(dump);
  Write(File("jpeg", 0), Bytes(8, 0xA0));  // exactly the buffer
  Write(File("jpeg", 1), Bytes(9, 0xA1));  // one byte too many
  Write(File("jpeg", 2), Bytes(1, 0xA2));
  const Bytes received = {1, 2, 3};
  struct Step {
    uint32_t number;
    CStreamDump::EAction action;
  };
  // The number is passed in explicitly: file 1 (9 bytes) is dropped on every try, file 2 still
  // replays after it, and the missing file 3 drops.
  for (const Step s : {Step{0, CStreamDump::EAction::Replace}, Step{1, CStreamDump::EAction::Drop},
                       Step{1, CStreamDump::EAction::Drop}, Step{2, CStreamDump::EAction::Replace},
                       Step{3, CStreamDump::EAction::Drop}}) {
    const uint8_t* data = received.data();
    uint32_t size = static_cast<uint32_t>(received.size());
    // Apply redirects data and size to the file's contents only when the result is Replace.
    EXPECT_EQ(dump->Apply("jpeg", s.number, &data, &size), s.action) << "file " << s.number;
    if (s.action == CStreamDump::EAction::Drop) {
      EXPECT_EQ(data, received.data()) << "a dropped frame keeps its own data";
      continue;
    }
    const Bytes expected = Read(File("jpeg", static_cast<int>(s.number)));
    EXPECT_EQ(Bytes(data, data + size), expected);
  }
}

TEST_F(StreamDump, ReplayNeedsAWritableFile) {
  // The test relies on a read-only file being unwritable, which does not hold for root.
  if (geteuid() == 0) GTEST_SKIP() << "root can write any file";
  Write(File("h264", 0), Bytes(4, 1));
  fs::permissions(File("h264", 0), fs::perms::owner_read);
  auto dump = CStreamDump::Create(base, 1, 100);
  const Bytes received = {9};
  const uint8_t* data = received.data();
  uint32_t size = 1;
  // A file that can be read but not written makes replay drop the frame.
  EXPECT_EQ(dump->Apply("h264", 0, &data, &size), CStreamDump::EAction::Drop);
}

TEST_F(StreamDump, EmptyBaseOrOtherModeTouchesNoFile) {
  // The cases are an empty base in mode 0, an empty base in mode 1, and a real base in mode 2.
  for (const auto& [fileBase, mode] : std::vector<std::pair<std::string, int32_t>>{{"", 0}, {"", 1}, {base, 2}}) {
    CRecordingWorker worker(&queue, 1000, fileBase, mode);
    worker.Start();
    Push("video/h264", {0, 0, 1, 0x65, 7});
    ASSERT_TRUE(worker.WaitFrames(1)) << "mode " << mode;
    worker.Stop();
    EXPECT_EQ(worker.Frames()[0].second, (Bytes{0, 0, 1, 0x65, 7}));
  }
  // None of these cases may create any file in the folder.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
