#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio/play_sound.h"
#include "memory_sound_device.h"

namespace {
using namespace std::chrono_literals;
using audiotest::CMemorySoundDevice;

bool OpenWithJitter(CPlaySound& player, ISoundDevice* device, int32_t j, CSampleRing* ring, int32_t rate = 8000) {
  return player.Open(device, 30, j + 60, j, j + 1060, rate, ring);
}

// SDL's audio driver for one test, restored afterwards.
class ScopedAudioDriver {
 public:
  explicit ScopedAudioDriver(const char* driver) {
    if (const char* old = std::getenv("SDL_AUDIODRIVER")) {
      old_ = old;
      hadOld_ = true;
    }
    setenv("SDL_AUDIODRIVER", driver, 1);
  }
  ~ScopedAudioDriver() {
    if (hadOld_)
      setenv("SDL_AUDIODRIVER", old_.c_str(), 1);
    else
      unsetenv("SDL_AUDIODRIVER");
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST(PlaySound, OpenRefusesJitterOutside60To940AndAMissingDevice) {
  CMemorySoundDevice device;
  CSampleRing ring;
  ASSERT_TRUE(ring.Allocate(1000));
  const std::pair<int32_t, bool> cases[] = {{59, false}, {60, true}, {940, true}, {941, false}};
  for (const auto& [j, opens] : cases) {
    CPlaySound player;
    EXPECT_EQ(OpenWithJitter(player, &device, j, &ring), opens) << "J = " << j;
    EXPECT_EQ(player.IsOpen(), opens) << "J = " << j;
    // Open twice is refused while open.
    if (opens) {
      EXPECT_FALSE(OpenWithJitter(player, &device, j, &ring));
    }
  }
  EXPECT_EQ(device.Rates().size(), 2u);  // only the two accepted ones asked for a buffer
  CPlaySound player;
  EXPECT_FALSE(OpenWithJitter(player, nullptr, 190, &ring));
  EXPECT_FALSE(player.IsOpen());
}

TEST(PlaySound, CloseRightAfterOpenEndsThePlaybackThread) {
  CMemorySoundDevice device;
  CSampleRing ring;
  ASSERT_TRUE(ring.Allocate(1000));
  // A stop that arrives while the thread is still starting to play must not
  // be lost: each Close would otherwise wait for a thread that runs on.
  auto cycles = std::async(std::launch::async, [&] {
    CPlaySound player;
    for (int i = 0; i < 200; ++i) {
      if (!OpenWithJitter(player, &device, 190, &ring)) return false;
      if (i % 2) std::this_thread::yield();
      player.Close();
      if (player.IsOpen() || player.Running()) return false;
    }
    return true;
  });
  ASSERT_EQ(cycles.wait_for(60s), std::future_status::ready) << "a Close never returned";
  EXPECT_TRUE(cycles.get());
}

TEST(PlaySound, WithoutAnySoundDriverThePlayerStaysClosed) {
  ScopedAudioDriver none("no-such-driver");
  CSampleRing ring;
  ASSERT_TRUE(ring.Allocate(1000));
  CPlaySound player;
  EXPECT_FALSE(OpenWithJitter(player, &DefaultSoundDevice(), 190, &ring));
  EXPECT_FALSE(player.IsOpen());
}

// Three players in one process, each on a device stream of its own. SDL's
// "dummy" and "disk" drivers open only one stream per process, so this runs
// on ALSA's "null" device (no sound card needed), which takes whatever it is
// given at once: each ring drains beyond what the first tick can queue only
// because its own stream keeps pulling.
TEST(PlaySound, SeveralPlayersEachPlayTheirOwnStream) {
#if defined(__SANITIZE_THREAD__)
  // Without a clock the three device threads spin; under ThreadSanitizer
  // they starve the players for minutes. The players' own locking is covered
  // by the other tests there.
  GTEST_SKIP() << "ALSA's null device has no clock";
#endif
  const auto home = std::filesystem::temp_directory_path() / ("tavrel-alsa-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\n";
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  ScopedAudioDriver alsa("alsa");

  constexpr int kPlayers = 3;
  constexpr int32_t kInput = 16000;
  CSampleRing rings[kPlayers];
  CPlaySound players[kPlayers];
  std::vector<int16_t> tone(kInput, 1000);
  for (int i = 0; i < kPlayers; ++i) {
    ASSERT_TRUE(rings[i].Allocate(100000));
    rings[i].Write(tone.data(), kInput);
    ASSERT_TRUE(OpenWithJitter(players[i], &DefaultSoundDevice(), 190, &rings[i])) << "player " << i;
  }
  // The first tick queues at most 7520 samples; more leave only when played.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int i = 0; i < kPlayers; ++i) {
    while (kInput - rings[i].Available() <= 7520 + 1000 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_GT(kInput - rings[i].Available(), 7520 + 1000) << "player " << i << " does not play";
    EXPECT_TRUE(players[i].Running()) << "player " << i;
  }
  for (auto& p : players) p.Close();
  setenv("HOME", oldHome.c_str(), 1);
  std::filesystem::remove_all(home);
}

}  // namespace
