// The control's session end to end with real output: the test camera's tone
// through the HTTP receiver, the audio channel and SDL's "disk" driver, which
// writes what leaves the sound buffer to a file at wall-clock pace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "app/camera/test_camera.h"
#include "audio/sound.h"
#include "control/module/control_session_factory.h"
#include "session/session_controller.h"
#include "tone_analysis.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using audiotest::DominantFrequency;
using audiotest::LeadingSilence;
using audiotest::ReadSamples;

class CountingImages final : public INewImageCallback {
 public:
  void OnNewImage(CDecodedImagePtr) override { ++count; }
  std::atomic<int> count{0};
};

// What the file did while the session ran: whether it appeared, and when it
// grew since it was last (re)created. The file is written through a stdio
// buffer, so it grows in steps; a step shows when the samples before it were
// played.
struct FileWatch {
  bool seen = false;
  std::vector<std::pair<Clock::time_point, uintmax_t>> steps;

  // Samples per second between the first and the last step. SDL's file
  // driver sleeps one block's time after each write, so under load it falls
  // a few percent behind wall time; a device at the wrong rate is 2x off.
  double SampleRate() const {
    if (steps.size() < 2) return 0;
    const double seconds = std::chrono::duration<double>(steps.back().first - steps.front().first).count();
    return seconds > 0 ? (steps.back().second - steps.front().second) / 2.0 / seconds : 0;
  }
  double Span() const {
    return steps.size() < 2 ? 0 : std::chrono::duration<double>(steps.back().first - steps.front().first).count();
  }
};

class SoundEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrel-sound-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    unsetenv("TAVREL_MUTE");
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::filesystem::remove_all(dir_);
  }

  // Runs a session on the camera for `length`, watching the output file.
  // Returns when the session has stopped (the device is closed and the file
  // complete).
  FileWatch RunSession(CTestCamera& camera, std::chrono::milliseconds length, uint32_t jitterMs = 190,
                       CSound** channel = nullptr, int32_t* rateBeforeStop = nullptr) {
    CStreamStatistics statistics;
    CControlSessionFactory factory(&images_);
    CStreamSessionController controller(factory, statistics);
    CSessionSettings settings;
    settings.maxAudioJitterMs = jitterMs;
    controller.SetSettings(settings);
    FileWatch watch;
    {
      std::lock_guard lk(controller.SessionLock());
      EXPECT_TRUE(controller.StartSession(camera.Url("video"), "auto"));
    }
    const auto end = Clock::now() + length;
    uintmax_t lastSize = 0;
    while (Clock::now() < end) {
      std::error_code ec;
      const uintmax_t size = std::filesystem::file_size(file_, ec);
      if (!ec) {
        watch.seen = true;
        if (size < lastSize) watch.steps.clear();  // a reopened device starts its file again
        if (size > lastSize) watch.steps.emplace_back(Clock::now(), size);
        lastSize = size;
      }
      std::this_thread::sleep_for(2ms);
    }
    auto* sound = dynamic_cast<CSound*>(controller.AudioChannel().get());
    EXPECT_NE(sound, nullptr);
    if (sound && rateBeforeStop) *rateBeforeStop = sound->CurrentRate();
    if (channel) *channel = sound;
    audioFrames_ = statistics.Read().audioFrames.Total();
    std::lock_guard lk(controller.SessionLock());
    controller.StopSession();  // closes the device: the file is complete
    return watch;
  }

  static CTestCameraOptions Camera(std::vector<EPartKind> mix) {
    CTestCameraOptions o;
    o.width = 64;
    o.height = 48;
    o.fps = 25;
    o.mix = std::move(mix);
    return o;
  }

  std::filesystem::path dir_;
  std::string file_;
  CountingImages images_;
  int audioFrames_ = 0;
};

TEST_F(SoundEndToEnd, MuLawToneReachesTheDeviceAfterTheLeadAtWallClockPace) {
  CTestCamera camera(Camera({EPartKind::Jpeg, EPartKind::Pcmu}));
  ASSERT_TRUE(camera.Start());
  const FileWatch watch = RunSession(camera, 2500ms);
  ASSERT_TRUE(watch.seen) << "no sound device was opened";
  ASSERT_GT(watch.Span(), 1.0);
  EXPECT_NEAR(watch.SampleRate(), 8000.0, 1200.0) << "over " << watch.Span() << " s";
  const auto samples = ReadSamples(file_);
  const size_t lead = LeadingSilence(samples);
  EXPECT_GE(lead, 2000u) << "less than 250 ms of silence before the tone";
  ASSERT_GT(samples.size(), lead + 4000);
  EXPECT_NEAR(DominantFrequency(samples, lead, 4000, 8000), 1000.0, 10.0);
  EXPECT_GT(images_.count.load(), 10);
}

TEST_F(SoundEndToEnd, SwitchFromMuLawToRawReopensThePlayerAt16000Hz) {
  auto options = Camera({EPartKind::Jpeg, EPartKind::Pcmu});
  options.laterMixFromTick = 25;  // after one second
  options.laterMix = {EPartKind::Jpeg, EPartKind::RawAudio};
  CTestCamera camera(options);
  ASSERT_TRUE(camera.Start());
  int32_t rate = 0;
  const FileWatch watch = RunSession(camera, 3000ms, 190, nullptr, &rate);
  EXPECT_EQ(rate, 16000);
  ASSERT_TRUE(watch.seen);
  // The file was started again by the reopened device: all of it is 16 kHz.
  ASSERT_GT(watch.Span(), 1.0) << "the player was not reopened after the switch";
  EXPECT_NEAR(watch.SampleRate(), 16000.0, 2400.0) << "over " << watch.Span() << " s";
  const auto samples = ReadSamples(file_);
  const size_t lead = LeadingSilence(samples);
  ASSERT_GT(samples.size(), lead + 8000);
  EXPECT_NEAR(DominantFrequency(samples, lead, 8000, 16000), 1000.0, 10.0);
}

TEST_F(SoundEndToEnd, JitterAbove940PlaysNothingWhileVideoGoesOn) {
  CTestCamera camera(Camera({EPartKind::Jpeg, EPartKind::Pcmu}));
  ASSERT_TRUE(camera.Start());
  const FileWatch watch = RunSession(camera, 1500ms, 941);
  EXPECT_FALSE(watch.seen) << "a sound device was opened";
  EXPECT_GT(images_.count.load(), 10);
  EXPECT_GT(audioFrames_, 10) << "audio frames are still taken and counted";
}

}  // namespace
