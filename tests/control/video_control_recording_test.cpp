#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/camera/test_camera.h"
#include "control/module/video_control.h"
#include "platform/utf8_text.h"
#include "tests/record/recording_probe.h"
#include "tests/rtsp/rtsp_test_server.h"

namespace {
using namespace std::chrono_literals;

class ControlRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrel-ctlrec-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (control_) control_->Release();
    std::filesystem::remove_all(dir_);
  }
  VideoControl* Make() {
    control_ = new VideoControl(CKeyStore((dir_ / "keystore").string()), nullptr);
    control_->AddRef();
    return control_;
  }
  HRESULT SetUrl(const std::string& url) {
    CBstr text(Utf16FromUtf8(url));
    return control_->put_URL(text.Get());
  }
  HRESULT Record(const std::string& path) {
    CBstr text(Utf16FromUtf8(path));
    return control_->StartRecording(text.Get());
  }
  bool Recording() {
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(control_->get_Recording(&on), S_OK);
    return on == VARIANT_TRUE;
  }
  LONG WaitForImages(LONG n) {
    LONG images = 0;
    for (int i = 0; i < 2000 && images < n; ++i) {
      std::this_thread::sleep_for(10ms);
      control_->GetImagesReceived(&images);
    }
    return images;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  VideoControl* control_ = nullptr;
};

TEST_F(ControlRecordingTest, StartFailsWithoutASessionOrAWritablePath) {
  Make();
  EXPECT_EQ(Record(Path("x.mkv")), E_FAIL) << "no session";
  EXPECT_EQ(control_->StartRecording(nullptr), E_INVALIDARG);
  CTestCamera camera(CTestCameraOptions{});
  ASSERT_TRUE(camera.Start());
  ASSERT_EQ(SetUrl(camera.Url()), S_OK);
  EXPECT_EQ(Record(Path("missing/x.mkv")), E_FAIL);
  EXPECT_FALSE(Recording());
  EXPECT_EQ(control_->StopRecording(), S_OK) << "nothing to stop is no error";
  ASSERT_EQ(SetUrl(""), S_OK);
}

// An HTTP camera with a login: pictures and sound as sent, about as long as
// recorded, and nothing of the login in the file.
TEST_F(ControlRecordingTest, AnHttpCameraIsRecordedWithoutItsCredentials) {
  CTestCameraOptions options;
  options.width = 160;
  options.height = 120;
  options.mix = {EPartKind::Jpeg, EPartKind::Pcmu};
  options.user = "recuser";
  options.password = "Secr3tWord";
  CTestCamera camera(options);
  ASSERT_TRUE(camera.Start());
  Make();
  std::string url = camera.Url();
  url.insert(url.find("//") + 2, "recuser:Secr3tWord@");
  ASSERT_EQ(SetUrl(url), S_OK);
  ASSERT_GE(WaitForImages(3), 3);
  const std::string path = Path("http.mkv");
  ASSERT_EQ(Record(path), S_OK);
  EXPECT_TRUE(Recording());
  // Through late binding too.
  DISPID id = 0;
  CBstr name(u"Recording");
  OLECHAR* names[] = {name.Get()};
  ASSERT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_RECORDING);
  EXPECT_EQ(Record(Path("second.mkv")), E_FAIL) << "one recording at a time";
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(control_->StopRecording(), S_OK);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_FALSE(Recording());
  ASSERT_EQ(SetUrl(""), S_OK);

  const auto r = recordtest::ReadRecording(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.video.codec, "mjpeg");
  EXPECT_EQ(r.video.width, 160);
  EXPECT_EQ(r.audio.codec, "pcm_mulaw");
  ASSERT_GT(r.video.packets.size(), 10u);
  EXPECT_TRUE(r.video.packets.front().key);
  for (size_t k = 1; k < r.video.packets.size(); ++k) EXPECT_GT(r.video.packets[k].ptsUs, r.video.packets[k - 1].ptsUs);
  EXPECT_NEAR(r.DurationS(), seconds, 0.5);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("Secr3tWord"), std::string::npos);
  EXPECT_EQ(bytes.find("recuser"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Path("second.mkv")));
}

// Each RTSP format as the camera sends it, and a camera restart in the middle
// of a recording: one file whose timestamps only increase.
TEST_F(ControlRecordingTest, RtspCamerasAreRecordedAcrossARestart) {
  rtsptest::CRtspTestServer server(TAVREL_RTSP_SERVER);
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* mount;
    const char* video;
    const char* audio;
    bool restart;
  };
  for (const Case& c : {Case{"/h264_pcmu", "h264", "pcm_mulaw", true}, Case{"/mpeg4_pcma", "mpeg4", "pcm_alaw", false},
                        Case{"/jpeg_l16", "mjpeg", "pcm_s16be", false}}) {
    SCOPED_TRACE(c.mount);
    Make();
    ASSERT_EQ(SetUrl(server.Url(c.mount)), S_OK);
    ASSERT_GE(WaitForImages(3), 3);
    const std::string path = Path(std::string(c.mount + 1) + ".mkv");
    ASSERT_EQ(Record(path), S_OK);
    std::this_thread::sleep_for(1500ms);
    if (c.restart) {
      LONG before = 0;
      control_->GetImagesReceived(&before);
      ASSERT_TRUE(server.Restart());
      ASSERT_GE(WaitForImages(before + 25), before + 25) << "pictures after the restart";
    }
    EXPECT_TRUE(Recording());
    ASSERT_EQ(control_->StopRecording(), S_OK);
    ASSERT_EQ(SetUrl(""), S_OK);
    control_->Release();
    control_ = nullptr;

    const auto r = recordtest::ReadRecording(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.streams, 2);
    EXPECT_EQ(r.video.codec, c.video);
    EXPECT_EQ(r.audio.codec, c.audio);
    EXPECT_EQ(r.video.width, 320);
    EXPECT_EQ(r.video.height, 240);
    ASSERT_GT(r.video.packets.size(), 20u);
    EXPECT_TRUE(r.video.packets.front().key);
    for (size_t k = 1; k < r.video.packets.size(); ++k)
      ASSERT_GT(r.video.packets[k].ptsUs, r.video.packets[k - 1].ptsUs) << "packet " << k;
    for (size_t k = 1; k < r.audio.packets.size(); ++k)
      ASSERT_GT(r.audio.packets[k].ptsUs, r.audio.packets[k - 1].ptsUs) << "sound " << k;
    EXPECT_GE(r.DurationS(), c.restart ? 2.0 : 1.2);
    EXPECT_FALSE(std::filesystem::exists(Path(std::string(c.mount + 1) + "-2.mkv")));
  }
}

}  // namespace
