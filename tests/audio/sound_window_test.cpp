// SDL's audio and video parts live in one process: a window and a player
// start and end SDL each on their own, and neither's end ends the other.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/play_sound.h"
#include "platform/window/view_window.h"
#include "xvfb_display.h"

namespace {
using namespace std::chrono_literals;

class CQuietEvents final : public IWindowEvents {
 public:
  void OnPaint() override {}
  void OnChar(char32_t) override {}
  void OnMouseWheel(int, int, int) override {}
  void OnMouseMove(int, int, bool) override {}
  void OnScroll(EScrollBarKind, const CScrollAction&) override {}
  void OnShow(bool) override {}
  void OnDestroy() override {}
};

uintmax_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(SoundAndWindow, EachEndsOnlyItsOwnPartOfSdl) {
  viewtest::CXvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.Start());
  // SDL's "disk" driver: the device writes what it plays to a file, at wall-clock pace.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("tavrel-sound-window-" + std::to_string(getpid()))).string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  CQuietEvents events;
  CSampleRing ring;
  ASSERT_TRUE(ring.Allocate(1000));

  auto window = std::make_unique<CViewWindow>(&events);
  ASSERT_TRUE(window->Create(0, 160, 120, "sound and window"));
  CPlaySound player;
  ASSERT_TRUE(player.Open(&DefaultSoundDevice(), 30, 250, 190, 1250, 8000, &ring));
  window->Destroy();
  window.reset();

  // The window's end left SDL's audio running: the device goes on writing.
  std::this_thread::sleep_for(100ms);
  const uintmax_t before = FileSize(file);
  std::this_thread::sleep_for(800ms);
  EXPECT_GT(FileSize(file), before + 4000) << "the sound device stopped with the window";
  EXPECT_TRUE(player.Running());

  // And the player's end leaves SDL's video usable for a new window.
  player.Close();
  CViewWindow again(&events);
  EXPECT_TRUE(again.Create(0, 160, 120, "again"));
  EXPECT_TRUE(again.PumpEvents(10));
  again.Destroy();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  std::filesystem::remove(file);
}

}  // namespace
