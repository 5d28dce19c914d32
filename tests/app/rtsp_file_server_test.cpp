// The looping file server: a session of the control's parts plays a one-second
// H.264 file past its end, each picture the file's next one (compared with
// FFmpeg's decoding of the file), paced at 25 fps; FFmpeg's RTSP client sees
// timestamps that go on increasing across the loop; unreadable files are refused.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "rtsp_session_fixture.h"
#include "rtsp_test_server.h"

namespace {
using namespace std::chrono_literals;
using namespace rtsptest;

constexpr int kWidth = 320, kHeight = 240, kFrames = 25;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A one-second file of FFmpeg's moving test picture (one key frame), and its
// pictures as FFmpeg decodes them to 24-bit BGR.
class LoopedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrel-file-server-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "clip.h264";
    const std::string encode = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                               std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                               " -c:v libx264 -preset veryfast -bf 0 -g 25 -pix_fmt yuv420p " + file_.string();
    ASSERT_EQ(std::system(encode.c_str()), 0);
    const auto raw = dir_ / "clip.bgr";
    const std::string decode = "ffmpeg -nostdin -v error -y -i " + file_.string() +
                               " -f rawvideo -pix_fmt bgr24 " + raw.string();
    ASSERT_EQ(std::system(decode.c_str()), 0);
    reference_ = ReadAll(raw);
    ASSERT_EQ(reference_.size(), kFrameBytes * kFrames);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The file's picture closest to this one, and their mean difference per sample.
  std::pair<int, double> Closest(const std::vector<uint8_t>& picture) const {
    std::pair<int, double> best{-1, 1e9};
    for (int f = 0; f < kFrames; ++f) {
      const auto* ref = reinterpret_cast<const uint8_t*>(reference_.data()) + kFrameBytes * f;
      long sum = 0;
      // Every fifth sample (all three channels in turn) tells the frames apart.
      for (size_t i = 0; i < kFrameBytes; i += 5) sum += std::abs(int{picture[i]} - int{ref[i]});
      const double mean = static_cast<double>(sum) / (kFrameBytes / 5);
      if (mean < best.second) best = {f, mean};
    }
    return best;
  }

  std::filesystem::path dir_, file_;
  std::string reference_;
};

// Keeps each picture's pixels, rows packed.
class CPictureStore : public INewImageCallback {
 public:
  void OnNewImage(CDecodedImagePtr image) override {
    std::vector<uint8_t> rows;
    if (image->width == kWidth && image->height == kHeight) {
      rows.resize(kFrameBytes);
      for (int y = 0; y < kHeight; ++y)
        std::copy_n(image->pixels + static_cast<size_t>(y) * image->pitch, kWidth * 3, rows.data() + y * kWidth * 3);
    }
    std::lock_guard lk(lock_);
    pictures_.push_back({Clock::now(), std::move(rows)});
  }
  std::vector<std::pair<Clock::time_point, std::vector<uint8_t>>> Pictures() {
    std::lock_guard lk(lock_);
    return pictures_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<Clock::time_point, std::vector<uint8_t>>> pictures_;
};

TEST_F(LoopedFile, PlaysEveryPictureInOrderAcrossTheLoopAt25Fps) {
  CRtspTestServer server(TAVREL_RTSP_FILE_SERVER);
  ASSERT_TRUE(server.Start({file_.string()}));
  EXPECT_EQ(server.WaitForLine("FILE ", 1s), "FILE /clip 25 320x240");

  CPictureStore store;
  CRtspTestFactory factory(&store);
  CStreamStatistics statistics;
  CStreamSessionController controller(factory, statistics);
  {
    std::lock_guard lk(controller.SessionLock());
    ASSERT_TRUE(controller.StartSession(server.Url("/clip"), "tcp"));
  }
  // Past the end of the file and well into its second round.
  constexpr size_t kWanted = 2 * kFrames - 5;
  ASSERT_TRUE(Eventually([&] { return store.Pictures().size() >= kWanted; }, 15s));
  {
    std::lock_guard lk(controller.SessionLock());
    controller.StopSession();
  }
  EXPECT_FALSE(server.WaitForLine("LOOP /clip 1", 0s).empty());

  const auto pictures = store.Pictures();
  std::vector<int> order;
  for (size_t k = 0; k < kWanted; ++k) {
    ASSERT_FALSE(pictures[k].second.empty()) << "picture " << k << " is not 320x240";
    const auto [frame, difference] = Closest(pictures[k].second);
    // A picture decoded against a missing reference would stray far from every frame.
    EXPECT_LT(difference, 4.0) << "picture " << k << " closest to frame " << frame;
    order.push_back(frame);
  }
  for (size_t k = 0; k < kWanted; ++k)
    EXPECT_EQ(order[k], static_cast<int>(k % kFrames)) << "picture " << k;
  // Paced, not sent as fast as the file is read: 44 frame intervals of 40 ms.
  const double seconds = std::chrono::duration<double>(pictures[kWanted - 1].first - pictures[0].first).count();
  EXPECT_GT(seconds, 1.5);
  EXPECT_LT(seconds, 2.5);
}

TEST_F(LoopedFile, TimestampsGoOnIncreasingAcrossTheLoopForFfmpeg) {
  CRtspTestServer server(TAVREL_RTSP_FILE_SERVER);
  ASSERT_TRUE(server.Start({file_.string()}));
  const auto out = dir_ / "packets.csv";
  const std::string probe = "timeout 20 ffprobe -v error -rtsp_transport tcp -read_intervals %+2.5 -select_streams v"
                            " -show_entries packet=pts_time,flags -of csv=p=0 " +
                            server.Url("/clip") + " > " + out.string();
  ASSERT_EQ(std::system(probe.c_str()), 0);
  std::istringstream lines(ReadAll(out));
  std::string line;
  std::vector<std::pair<double, bool>> packets;  // time, key frame
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0) continue;
    packets.emplace_back(std::atof(line.c_str()), line[comma + 1] == 'K');
  }
  ASSERT_GE(packets.size(), size_t{kFrames + 10}) << ReadAll(out);
  for (size_t i = 1; i < packets.size(); ++i)
    EXPECT_NEAR(packets[i].first - packets[i - 1].first, 0.04, 0.002) << "packet " << i;
  // The file's only key frame, again at the top of each round.
  for (const auto& [time, key] : packets)
    EXPECT_EQ(key, std::lround(time / 0.04) % kFrames == 0) << "packet at " << time << " s";
}

TEST(RtspFileServer, RefusesWhatIsNotAnH264File) {
  const auto dir = std::filesystem::temp_directory_path() / ("tavrel-file-server-bad-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "text.h264") << "no pictures here\n";
  for (const auto& path : {dir / "missing.h264", dir / "text.h264"}) {
    const std::string run = std::string(TAVREL_RTSP_FILE_SERVER) + " --port 0 " + path.string() + " > " +
                            (dir / "out.txt").string() + " 2>&1";
    const int status = std::system(run.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << path << ": " << ReadAll(dir / "out.txt");
    EXPECT_EQ(ReadAll(dir / "out.txt").find("READY"), std::string::npos) << path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
