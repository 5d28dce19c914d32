// What an onvif:// URL costs before the first picture: the time from the
// start of a session (what setting the control's URL does) to its first
// decoded picture for onvif://host:port/PROFILE, beside the plain RTSP URL
// of the same stream, which the ONVIF test device hands out. The lookup is
// four SOAP calls (clock, services, profiles, stream URL), each on a new
// connection; the test device answers from Python.
// The lookup alone is timed too, since the first picture's time varies with
// where the stream's frame clock stands when the session starts.
//   bench_onvif_first_picture [repeats, default 15]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "http/onvif_client.h"
#include "rtsp/rtsp_receiver_factory.h"
#include "session/session_controller.h"
#include "tests/http/onvif_test_device.h"
#include "tests/rtsp/rtsp_test_server.h"
#include "video/processing_thread.h"
#include "video/video_channel_factory.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class CFirstPicture : public INewImageCallback {
 public:
  void OnNewImage(CDecodedImagePtr) override {
    std::lock_guard lk(lock_);
    if (!shown_) when_ = Clock::now();
    shown_ = true;
    changed_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout, Clock::time_point& when) {
    std::unique_lock lk(lock_);
    if (!changed_.wait_for(lk, timeout, [&] { return shown_; })) return false;
    when = when_;
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool shown_ = false;
  Clock::time_point when_;
};

// The control's receivers and sinks and the real video channel; no sound.
class CBenchFactory : public ISessionFactory {
 public:
  explicit CBenchFactory(INewImageCallback* pictures) : pictures_(pictures) {}
  bool CreateAudioChannel(CFrameQueue*, CStreamStatistics*, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    channel.reset();
    return true;
  }
  bool CreateVideoChannel(CFrameQueue* queue, CStreamStatistics* statistics, const CSessionSettings& settings,
                          std::unique_ptr<CProcessingThread>& channel) override {
    return ::CreateVideoChannel(queue, statistics, settings, pictures_, channel);
  }
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind kind) override {
    return kind == EReceiverKind::Onvif ? CreateOnvifReceiver() : CreateRtspReceiver();
  }
  std::unique_ptr<IDataSink> CreateSink(const std::string& type, CFrameQueue* queue) override {
    return CreateRtspSink(type, queue);
  }

 private:
  INewImageCallback* const pictures_;
};

// Milliseconds from the session's start to its first picture; negative on time-out.
double FirstPictureMs(const std::string& url) {
  CFirstPicture picture;
  CBenchFactory factory(&picture);
  CStreamStatistics statistics;
  CStreamSessionController controller(factory, statistics);
  std::unique_lock lk(controller.SessionLock());
  const auto begin = Clock::now();
  controller.StartSession(url, "udp");
  lk.unlock();
  Clock::time_point when;
  const bool shown = picture.Wait(15s, when);
  lk.lock();
  controller.StopSession();
  return shown ? std::chrono::duration<double, std::milli>(when - begin).count() : -1;
}

// Milliseconds of the lookup alone (COnvifClient, no session); negative when it failed.
double LookupMs(const std::string& url) {
  COnvifTarget target;
  if (!ReadOnvifUrl(url, target)) return -1;
  COnvifClient client(target);
  COnvifStream stream;
  COnvifFailure failure;
  const auto begin = Clock::now();
  const bool found = client.LookUp(stream, failure);
  return found ? std::chrono::duration<double, std::milli>(Clock::now() - begin).count() : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  rtsptest::CRtspTestServer server;
  if (!server.Start()) {
    std::printf("the RTSP test server did not start\n");
    return 1;
  }
  onviftest::COnvifTestDevice device;
  if (!device.Start({"--main", server.Url("/h264"), "--sub", server.Url("/jpeg_l16")})) {
    std::printf("the ONVIF test device did not start\n");
    return 1;
  }
  std::printf("Time from the start of a session to its first picture (ms, median of %d, RTP over UDP)\n", repeats);
  std::printf("| stream | RTSP URL | onvif:// URL | onvif / RTSP | lookup alone |\n|---|---|---|---|---|\n");
  struct CCase {
    const char* name;
    const char* mount;
    const char* profile;
  };
  for (const CCase c : {CCase{"H.264", "/h264", "/1"}, CCase{"JPEG", "/jpeg_l16", "/2"}}) {
    std::vector<double> rtsp;
    std::vector<double> onvif;
    std::vector<double> lookup;
    for (int i = 0; i < repeats; ++i) {
      lookup.push_back(LookupMs(device.Url("viewer:s3cret%3A%40%2Fx@", c.profile)));
      // Alternate, so that neither side always meets a warmer server.
      rtsp.push_back(FirstPictureMs(server.Url(c.mount)));
      onvif.push_back(FirstPictureMs(device.Url("viewer:s3cret%3A%40%2Fx@", c.profile)));
    }
    const double a = Median(rtsp);
    const double b = Median(onvif);
    std::printf("| %s | %.1f | %.1f | %.2f | %.1f |\n", c.name, a, b, a > 0 ? b / a : 0, Median(lookup));
  }
  return 0;
}
