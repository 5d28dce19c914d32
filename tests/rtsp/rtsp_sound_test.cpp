// RTSP camera sound through the control's real session parts and SDL's
// "disk" driver: PCMA at 8000 Hz and L16 at 16000 Hz from the RTSP test
// server leave the sound buffer as a 1 kHz tone at the stream's rate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/sound.h"
#include "control/module/control_session_factory.h"
#include "rtsp_test_server.h"
#include "session/session_controller.h"
#include "tests/audio/tone_analysis.h"

namespace {
using namespace std::chrono_literals;

class CCountingImages final : public INewImageCallback {
 public:
  void OnNewImage(CDecodedImagePtr) override { ++count; }
  std::atomic<int> count{0};
};
}  // namespace

TEST(RtspSound, PcmaAndL16ReachTheSoundDeviceAsTheirTone) {
  const auto dir = std::filesystem::temp_directory_path() / ("tavrel-rtsp-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "out.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  unsetenv("TAVREL_MUTE");
  rtsptest::CRtspTestServer server;
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* mount;
    int rate;
  };
  for (const Case c : {Case{"/mpeg4_pcma", 8000}, Case{"/jpeg_l16", 16000}}) {
    SCOPED_TRACE(c.mount);
    std::filesystem::remove(file);
    CCountingImages images;
    CStreamStatistics statistics;
    CControlSessionFactory factory(&images);
    CStreamSessionController controller(factory, statistics);
    {
      std::lock_guard lk(controller.SessionLock());
      ASSERT_TRUE(controller.StartSession(server.Url(c.mount), "tcp"));
    }
    const auto channel = controller.AudioChannel();
    const auto* sound = dynamic_cast<const CSound*>(channel.get());
    ASSERT_NE(sound, nullptr);
    // The player opens with the first frame (later in sanitizer builds on a busy machine).
    for (int i = 0; i < 150 && sound->CurrentRate() != c.rate; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sound->CurrentRate(), c.rate);
    std::this_thread::sleep_for(1500ms);  // past the leading silence
    {
      std::lock_guard lk(controller.SessionLock());
      controller.StopSession();  // closes the device: the file is complete
    }
    const auto samples = audiotest::ReadSamples(file);
    const size_t lead = audiotest::LeadingSilence(samples);
    ASSERT_GT(samples.size(), lead + static_cast<size_t>(c.rate) / 4) << "too little sound after the lead";
    EXPECT_NEAR(audiotest::DominantFrequency(samples, lead, c.rate / 4, c.rate), 1000.0, 10.0);
    EXPECT_GT(images.count.load(), 10);
  }
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  std::filesystem::remove_all(dir);
}
