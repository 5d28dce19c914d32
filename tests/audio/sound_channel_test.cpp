/*
 * Drives the audio channel inside one process: frames pushed through a data sink land on a queue,
 * the channel decodes them, counts them in the stream statistics and, when given a device, plays
 * them into looping buffers that the test renders itself. Each test calls Start first, which
 * configures and starts the channel, and TearDown stops it. Decoding and playback run on their own
 * threads, so every check waits by polling rather than reading a result at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound.h"
#include "memory_sound_device.h"
#include "session/data_sink.h"

namespace {
using namespace std::chrono_literals;
using audiotest::CMemorySoundDevice;
using audiotest::Render;

// Polls done every 2 ms until it returns true or limit has passed; false means the limit ran out.
// The predicate may do work on each call, as the render loop below does.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Names of the threads in this process, one read from each task's comm file under /proc, so this
// works on Linux only.
std::set<std::string> ThreadNames() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// A started audio channel on a queue fed through a data sink, playing into
// buffers the test renders.
class SoundChannelTest : public testing::Test {
 protected:
  // A null device makes the channel run without output, which the no-device test relies on; a
  // failed Configure ends the test before Start.
  void Start(uint32_t frameBufferSize = 5000000, ISoundDevice* device = nullptr, uint32_t jitterMs = 190) {
    sound_ = std::make_unique<CSound>(&queue_, &statistics_, frameBufferSize, "", 0);
    ASSERT_TRUE(sound_->Configure(100000, jitterMs, device));
    sound_->Start();
  }
  // Only a started channel is stopped; a test may already have stopped it, and a second Stop is
  // shown to be harmless.
  void TearDown() override {
    if (sound_) sound_->Stop();
  }
  // info.data points into the caller's vector, which for the temporaries the tests pass lives only
  // until PushFrame returns.
  void Push(const std::string& mediaType, const std::vector<uint8_t>& bytes) {
    CFrameInfo info;
    info.mediaType = mediaType;
    info.data = bytes.data();
    info.size = static_cast<uint32_t>(bytes.size());
    sink_.PushFrame(info);
  }
  // Counts only frames the channel decoded; frames of an unrecognised media type never reach this
  // count.
  bool WaitForFrames(int frames) {
    return WaitUntil([&] { return statistics_.Read().audioFrames.Count() >= frames; });
  }

  CFrameQueue queue_{20};
  // Declared after queue_, so the queue exists when the sink is built from its address.
  CDataSink sink_{&queue_};
  CStreamStatistics statistics_;
  CMemorySoundDevice device_;
  // Declared last, so it is destroyed before the device and queue it uses.
  std::unique_ptr<CSound> sound_;
};

TEST_F(SoundChannelTest, L16FrameIsSwappedIntoSamplesAndPlayedAfterTheLead) {
  Start(5000000, &device_);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 160; ++i) {
    // Samples -200, -400 ... -32000, which fit in int16, are written high byte first, so the
    // channel has to swap them into host order.
    const int16_t s = static_cast<int16_t>(-200 * (i + 1));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
  }
  bytes.push_back(0x7F);  // an odd last byte is no sample
  Push("audio/l16", bytes);
  ASSERT_TRUE(WaitForFrames(1));
  EXPECT_EQ(statistics_.Read().audioSamples.Total(), 160);
  EXPECT_EQ(sound_->Codec(), "l16");
  EXPECT_EQ(device_.Rates(), std::vector<int32_t>{16000});
  ASSERT_TRUE(WaitUntil([&] { return sound_->Playing(); }));
  const auto names = ThreadNames();
  EXPECT_TRUE(names.count("tavrel-audio")) << "audio worker not named";
  EXPECT_TRUE(names.count("tavrel-play")) << "playback thread not named";

  // Played as the device would, in blocks, until the frame has passed.
  std::vector<int16_t> played;
  // Renders 256-sample blocks until more than 4160 samples have played, both ends of the last
  // block are zero and something non-zero has been seen, so the whole frame has passed.
  ASSERT_TRUE(WaitUntil([&] {
    const auto block = Render(*device_.Last(), 256);
    played.insert(played.end(), block.begin(), block.end());
    std::this_thread::sleep_for(3ms);
    return played.size() > 4000 + 160 && played[played.size() - 1] == 0 && played[played.size() - 256] == 0 &&
           std::count(played.begin(), played.end(), 0) < static_cast<long>(played.size());
  }));
  const auto first = std::find_if(played.begin(), played.end(), [](int16_t s) { return s != 0; }) - played.begin();
  // 4000 samples are 250 ms at 16000 Hz, J + 60 ms with J = 190.
  EXPECT_GE(first, 4000) << "less than (J + 60) ms of silence at 16000 Hz before the frame";
  for (int i = 0; i < 160; ++i) ASSERT_EQ(played[first + i], -200 * (i + 1)) << i;
}

TEST_F(SoundChannelTest, RateChangeReopensThePlayerAndUnknownCodecsAreIgnored) {
  Start(5000000, &device_);
  // Each counted frame holds 320 samples: 320 bytes of a one-byte codec or 640 bytes of L16.
  Push("audio/pcmu", std::vector<uint8_t>(320, 0x80));
  Push("audio/PCMU", std::vector<uint8_t>(320, 0x80));
  Push("audio/mpeg4-generic", std::vector<uint8_t>(320, 0x80));
  Push("audio/l16", std::vector<uint8_t>(640, 0x10));
  Push("audio/l16;rate=8000", std::vector<uint8_t>(640, 0x10));
  Push("audio/pcma", std::vector<uint8_t>(320, 0xD5));
  ASSERT_TRUE(WaitForFrames(4));
  // Waiting for an empty fill with the codec at pcma makes sure the last frame has been handled
  // before counting.
  ASSERT_TRUE(WaitUntil([&] { return sound_->Fill() == 0 && sound_->Codec() == "pcma"; }));
  const auto s = statistics_.Read();
  EXPECT_EQ(s.audioFrames.Count(), 4);  // the two unknown codecs count nowhere
  EXPECT_EQ(s.audioSamples.Total(), 320 + 320 + 320 + 320);
  // pcma stays at 8000 Hz after the L16 at 8000: no reopen.
  EXPECT_EQ(device_.Rates(), (std::vector<int32_t>{8000, 16000, 8000}));
  EXPECT_EQ(sound_->CurrentRate(), 8000);
}

TEST_F(SoundChannelTest, FrameLongerThanTheDecodeBufferIsCut) {
  Start(1000, &device_);
  // Both frames are cut to 1000 samples: 1500 mu-law bytes and 2001 raw samples each give 1000, so
  // 2000 in all.
  Push("audio/pcmu", std::vector<uint8_t>(1500, 0x80));
  Push("audio/raw", std::vector<uint8_t>(2001 * 2, 0x01));
  ASSERT_TRUE(WaitForFrames(2));
  EXPECT_EQ(statistics_.Read().audioSamples.Total(), 2000);
}

TEST_F(SoundChannelTest, WithoutADeviceFramesAreCountedAndNothingPlays) {
  Start();
  for (int i = 0; i < 5; ++i) Push("audio/pcmu", std::vector<uint8_t>(320, 0x80));
  ASSERT_TRUE(WaitForFrames(5));
  // The rate follows the codec even with nothing to play on.
  EXPECT_EQ(sound_->CurrentRate(), 8000);
  EXPECT_FALSE(sound_->Playing());
}

TEST_F(SoundChannelTest, StopClosesThePlayerAndForgetsTheCodec) {
  Start(5000000, &device_);
  Push("audio/pcmu", std::vector<uint8_t>(320, 0x80));
  ASSERT_TRUE(WaitUntil([&] { return sound_->Playing(); }));
  sound_->Stop();
  EXPECT_FALSE(sound_->Playing());
  EXPECT_EQ(sound_->Codec(), "");
  // Stop also leaves the queue, so no reader stays registered.
  EXPECT_EQ(queue_.ReaderCount(), 0u);
  sound_->Stop();  // twice is harmless
}

}  // namespace
