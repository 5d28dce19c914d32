#include "rtsp/sdp_streams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rtsp/control_url.h"

namespace {

// An SDP as a camera writes it, with the fields GStreamer needs.
std::string Sdp(const std::string& session, const std::string& media) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n" + session + media;
}

struct CParsedSdp {
  explicit CParsedSdp(const std::string& text) {
    gst_sdp_message_new(&sdp);
    gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()), sdp);
  }
  ~CParsedSdp() { gst_sdp_message_free(sdp); }
  std::string Control(guint media) const {
    const gchar* c = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, media), "control");
    return c ? c : "(none)";
  }
  GstSDPMessage* sdp = nullptr;
};

bool AllFormats(const CMediaFormat&) { return true; }

TEST(ControlUrl, RelativeControlsAreJoinedAsCamerasExpect) {
  struct Case {
    const char* what;
    CDescribeAnswer answer;
    const char* control;
    const char* expected;
  };
  const Case cases[] = {
      {"no Content-Base: the request URL", {"rtsp://h:8554/cam", "", ""}, "streamid=0", "rtsp://h:8554/cam/streamid=0"},
      {"Content-Base with a slash", {"rtsp://h/cam", "rtsp://h/cam/", ""}, "trackID=1", "rtsp://h/cam/trackID=1"},
      {"Content-Base without one", {"rtsp://h/a", "rtsp://h/b", ""}, "trackID=1", "rtsp://h/b/trackID=1"},
      {"a query stays where it is",
       {"rtsp://cam/cam/realmonitor?channel=1&subtype=0", "rtsp://cam/cam/realmonitor?channel=1&subtype=0", ""},
       "trackID=0", "rtsp://cam/cam/realmonitor?channel=1&subtype=0/trackID=0"},
      {"Content-Location without Content-Base", {"rtsp://h/a", "", "rtsp://h/real/"}, "s=1", "rtsp://h/real/s=1"},
      {"Content-Base before Content-Location", {"rtsp://h/a", "rtsp://h/b/", "rtsp://h/c/"}, "s=1", "rtsp://h/b/s=1"},
      {"a relative Content-Location is not a base", {"rtsp://h/a", "", "c/"}, "s=1", "rtsp://h/a/s=1"},
      {"absolute control", {"rtsp://h/a", "rtsp://h/a/", ""}, "rtsp://other:554/x/track1", "rtsp://other:554/x/track1"},
      {"absolute TLS control", {"rtsps://h/a", "", ""}, "rtsps://h:322/a/t=1", "rtsps://h:322/a/t=1"},
      {"star: the aggregate URL", {"rtsp://h/a?x=1", "", ""}, "*", "rtsp://h/a?x=1"},
      {"no control: the aggregate URL", {"rtsp://h/a", "rtsp://h/a/", ""}, "", "rtsp://h/a/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = ControlBase(c.answer);
    EXPECT_EQ(ResolveControl(base, c.control, base), c.expected);
  }
}

TEST(SdpStreams, TheFirstVideoAndAudioOfAKnownFormatAreTaken) {
  struct Case {
    const char* what;
    std::string media;
    std::string expected;  // key@index of each chosen stream
  };
  std::string many = "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n";
  for (int i = 0; i < 300; ++i) many += "m=audio 0 RTP/AVP 98\r\na=rtpmap:98 MPEG4-GENERIC/16000\r\n";
  many += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\nm=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\n"
          "m=audio 0 RTP/AVP 0\r\nm=audio 0 RTP/AVP 8\r\n";
  const Case cases[] = {
      {"static payload types need no rtpmap", "m=video 0 RTP/AVP 26\r\nm=audio 0 RTP/AVP 0\r\n",
       "video/jpeg@0 audio/pcmu@1 "},
      {"PCMA by its number", "m=audio 0 RTP/AVP 8\r\n", "audio/pcma@0 "},
      {"names in any letter case",
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264/90000\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 l16/16000/2\r\n",
       "video/h264@0 audio/l16@1 "},
      {"the first payload type decides", "m=video 0 RTP/AVP 97 96\r\na=rtpmap:96 H264/90000\r\na=rtpmap:97 VP8/90000\r\n",
       ""},
      {"a dynamic type without rtpmap is nothing", "m=video 0 RTP/AVP 96\r\n", ""},
      {"a static type of the wrong medium", "m=video 0 RTP/AVP 0\r\n", ""},
      {"metadata, AAC and later streams are left", many, "video/h264@301 audio/pcmu@303 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CParsedSdp parsed(Sdp("", c.media));
    std::string got;
    for (const CSdpStream& s : ChooseStreams(parsed.sdp, AllFormats))
      got += std::string(s.format->mediaType) + "@" + std::to_string(s.index) + " ";
    EXPECT_EQ(got, c.expected);
  }

  // A format without a sink is passed over for the next one of its medium.
  CParsedSdp parsed(Sdp("", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\nm=video 0 RTP/AVP 26\r\n"));
  const auto chosen =
      ChooseStreams(parsed.sdp, [](const CMediaFormat& f) { return std::string(f.mediaType) != "video/h265"; });
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].index, 1u);
  EXPECT_EQ(chosen[0].codec, "JPEG");
}

TEST(SdpStreams, OnlyTheChosenMediaRemainWithAbsoluteControls) {
  gst_init(nullptr, nullptr);
  CParsedSdp parsed(Sdp("a=control:*\r\n",
                        "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\na=control:streamid=0\r\n"
                        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:streamid=1\r\n"
                        "m=audio 0 RTP/AVP 0\r\na=control:rtsp://h/abs/a\r\n"
                        "m=audio 0 RTP/AVP 8\r\na=control:streamid=3\r\n"));
  auto chosen = ChooseStreams(parsed.sdp, AllFormats);
  KeepOnlyMedia(parsed.sdp, chosen);
  ASSERT_EQ(gst_sdp_message_medias_len(parsed.sdp), 2u);
  EXPECT_EQ(chosen[0].index, 0u);
  EXPECT_EQ(chosen[1].index, 1u);
  const auto rewrites = ResolveControls(parsed.sdp, "rtsp://h:8554/live?ch=1&sub=0");
  EXPECT_EQ(parsed.Control(0), "rtsp://h:8554/live?ch=1&sub=0/streamid=1");
  EXPECT_EQ(parsed.Control(1), "rtsp://h/abs/a");
  EXPECT_TRUE(rewrites.empty()) << "GStreamer sends absolute rtsp:// controls as they are";
  // The aggregate URL is the base, said where GStreamer reads it.
  std::set<std::string> sessionControls;
  for (guint i = 0; const gchar* c = gst_sdp_message_get_attribute_val_n(parsed.sdp, "control", i); ++i)
    sessionControls.insert(c);
  EXPECT_EQ(sessionControls, (std::set<std::string>{"*", "rtsp://h:8554/live?ch=1&sub=0"}));

  // Over TLS GStreamer rewrites what it sends: each rewrite maps it back.
  CParsedSdp tls(Sdp("", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"));
  const auto tlsRewrites = ResolveControls(tls.sdp, "rtsps://h:322/cam?b=2&a=1");
  EXPECT_EQ(tls.Control(0), "rtsps://h:322/cam?b=2&a=1/track1");
  ASSERT_EQ(tlsRewrites.size(), 1u);
  EXPECT_EQ(tlsRewrites[0].meant, "rtsps://h:322/cam?b=2&a=1/track1");
}

}  // namespace
