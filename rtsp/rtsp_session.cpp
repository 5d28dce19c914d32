#include "rtsp/rtsp_session.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/gstsdpmessage.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ascii_text.h"
#include "platform/debug_log.h"
#include "platform/tls/trust_database.h"
#include "rtsp/answer_watch.h"
#include "rtsp/rtp_fragment_guard.h"
#include "rtsp/rtsp_url.h"
#include "session/connection_status.h"
#include "platform/camera_url.h"

namespace {
// Ask the kernel for room for about a second of a high-rate stream.
constexpr int kUdpBufferBytes = 1024000;
// A frozen camera must not hold a stop up for long; a live one answers
// TEARDOWN well within this.
constexpr guint64 kTeardownTimeoutNs = 100 * GST_MSECOND;
// How often the loop looks at the streams' progress.
constexpr guint kTickMs = 250;
constexpr const char* kUserAgent = "Tavrel IP camera viewer";
// Of a camera's refusal reason, as much as is shown (as for HTTP cameras).
constexpr size_t kMaxReasonLength = 64;
// RFC 2326's session time-out when the camera names none.
constexpr unsigned kDefaultSessionTimeoutSec = 60;

int64_t NowUs() { return g_get_monotonic_time(); }

std::string TextField(const GstStructure* s, const char* name) {
  const char* value = gst_structure_get_string(s, name);
  return value ? value : "";
}

std::string IntField(const GstStructure* s, const char* name, int fallback) {
  int value = fallback;
  gst_structure_get_int(s, name, &value);
  return std::to_string(value);
}

struct CPostedTask {
  std::weak_ptr<CRtspSession*> session;
  std::function<void(CRtspSession&)> task;
  // Hands the task from the posting thread to the loop thread in a way
  // ThreadSanitizer sees (GLib's main context hand-over is invisible to it).
  std::atomic<bool> posted{false};
};
}  // namespace

// One selected subsession, from its selection to the end of the attempt.
struct CRtspSession::CStream {
  CRtspSession* owner = nullptr;
  guint index = 0;  // SDP order; also the RTP session's id
  std::string key;
  std::string mediaType;  // the key, with the rate and channels where the codec needs them
  std::string medium;
  std::string codec;  // as the SDP writes it
  const CMediaFormat* format = nullptr;
  IDataSink* sink = nullptr;
  std::string parameterSets;  // the SDP's parameter sets, as the stream's sink reads them
  std::string config;         // MPEG-4 "config"
  std::string mediaLines;     // the console's description of the stream
  // Written on the stream's thread before its first frame, read there after.
  std::unique_ptr<CFrameSink> frameSink;
  bool ended = false;  // loop thread only

  // Guards the reception figures below. Every GStreamer thread that touches
  // the stream takes it first, which also orders it after the stream's set-up
  // for ThreadSanitizer (GStreamer's own hand-overs are invisible to it).
  std::mutex lock;
  int64_t lastArrivalUs = -1;
  uint32_t minGapUs = std::numeric_limits<uint32_t>::max();
  uint32_t maxGapUs = 0;
  uint64_t totalGapUs = 0;
  uint64_t packets = 0;
  uint64_t payloadBytes = 0;
  uint16_t firstSeq = 0;
  uint16_t highestSeq = 0;
  uint32_t seqCycles = 0;  // wraps of the sequence number, times 65536

  // On the stream's thread, for each RTP packet.
  void CountPacket(GstBuffer* buffer, int64_t nowUs) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (buffer == nullptr || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    const uint16_t seq = gst_rtp_buffer_get_seq(&rtp);
    const guint payload = gst_rtp_buffer_get_payload_len(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lk(lock);
    if (packets == 0) {
      firstSeq = highestSeq = seq;
    } else if (static_cast<int16_t>(seq - highestSeq) > 0) {
      if (seq < highestSeq) seqCycles += 65536;
      highestSeq = seq;
    }
    ++packets;
    payloadBytes += payload;
    if (lastArrivalUs >= 0) {
      const auto gap = static_cast<uint32_t>(std::min<int64_t>(nowUs - lastArrivalUs, UINT32_MAX));
      minGapUs = std::min(minGapUs, gap);
      maxGapUs = std::max(maxGapUs, gap);
      totalGapUs += gap;
    }
    lastArrivalUs = nowUs;
  }
};

CRtspSession::CRtspSession(const CReceiverParams& params, std::shared_ptr<CSinkGate> gate,
                           CWndUsageEnvironment& console, GMainContext* context, uint32_t silenceLimitMs,
                           EndedCallback ended)
    : params_(params), gate_(std::move(gate)), console_(console), context_(context), silenceLimitMs_(silenceLimitMs),
      ended_(std::move(ended)),
      shownUrl_(RedactUrl(params.url)), self_(std::make_shared<CRtspSession*>(this)) {}

CRtspSession::~CRtspSession() { Shutdown(); }

CRtspSession* CRtspSession::OnGStreamerThread(gpointer self) {
  auto* session = static_cast<CRtspSession*>(self);
  (void)session->published_.load(std::memory_order_acquire);
  return session;
}

// ---- set-up -------------------------------------------------------------

bool CRtspSession::Start() {
  CRtspUrl url;
  if (!SplitRtspUrl(params_.url, url)) {
    End(EConnectFailure::Refusal, StatusText::kBadUrl);
    return false;
  }
  pipeline_ = gst_pipeline_new(nullptr);
  rtspsrc_ = gst_element_factory_make("rtspsrc", nullptr);
  if (pipeline_ == nullptr || rtspsrc_ == nullptr) {
    if (rtspsrc_) gst_object_unref(rtspsrc_);
    rtspsrc_ = nullptr;
    End(EConnectFailure::Fault, "RTSP support missing");
    return false;
  }
  const guint protocols = params_.useTcp ? 4 /* TCP */ : 1 /* UDP */;
  g_object_set(rtspsrc_, "location", url.location.c_str(), "protocols", protocols, "latency", 0u, "udp-buffer-size",
               kUdpBufferBytes, "user-agent", kUserAgent, "teardown-timeout", kTeardownTimeoutNs, "tcp-timeout",
               static_cast<guint64>(silenceLimitMs_) * 1000, "timeout", static_cast<guint64>(0), nullptr);
  if (!url.user.empty()) g_object_set(rtspsrc_, "user-id", url.user.c_str(), "user-pw", url.password.c_str(), nullptr);
  if (url.tls) SetUpTls();
  gst_bin_add(GST_BIN(pipeline_), rtspsrc_);

  // Every callback from GStreamer catches what it throws: an exception must
  // never unwind through the library's frames.
  g_signal_connect(rtspsrc_, "select-stream",
                   G_CALLBACK(+[](GstElement*, guint index, GstCaps* caps, gpointer self) -> gboolean {
                     bool take = false;
                     RunCatching("rtsp", "select-stream",
                                 [&] { take = OnGStreamerThread(self)->OnSelectStream(index, caps); });
                     return take;
                   }),
                   this);
  g_signal_connect(rtspsrc_, "on-sdp", G_CALLBACK(+[](GstElement*, GstSDPMessage* sdp, gpointer self) {
                     RunCatching("rtsp", "on-sdp", [&] { OnGStreamerThread(self)->OnSdp(sdp); });
                   }),
                   this);
  g_signal_connect(rtspsrc_, "before-send",
                   G_CALLBACK(+[](GstElement*, GstRTSPMessage* request, gpointer self) -> gboolean {
                     RunCatching("rtsp", "before-send",
                                 [&] { OnGStreamerThread(self)->OnBeforeSend(request); });
                     return TRUE;
                   }),
                   this);
  g_signal_connect(rtspsrc_, "new-manager", G_CALLBACK(+[](GstElement*, GstElement* manager, gpointer self) {
                     RunCatching("rtsp", "new-manager",
                                 [&] { OnGStreamerThread(self)->OnNewManager(manager); });
                   }),
                   this);
  g_signal_connect(rtspsrc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                     RunCatching("rtsp", "pad-added", [&] { OnGStreamerThread(self)->OnPadAdded(pad); });
                   }),
                   this);

  GstBus* bus = gst_element_get_bus(pipeline_);
  busWatch_ = gst_bus_create_watch(bus);
  gst_object_unref(bus);
  GstBusFunc onMessage = +[](GstBus*, GstMessage* message, gpointer self) -> gboolean {
    RunCatching("rtsp", "bus", [&] { static_cast<CRtspSession*>(self)->OnBusMessage(message); });
    return G_SOURCE_CONTINUE;
  };
  g_source_set_callback(busWatch_, G_SOURCE_FUNC(onMessage), this, nullptr);
  g_source_attach(busWatch_, context_);

  tick_ = g_timeout_source_new(kTickMs);
  g_source_set_callback(
      tick_,
      +[](gpointer self) -> gboolean {
        RunCatching("rtsp", "tick", [&] { static_cast<CRtspSession*>(self)->OnTick(); });
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  g_source_attach(tick_, context_);
  lastProgressUs_ = NowUs();

  // What GStreamer's threads read was written before this; they read the flag
  // before anything else (OnGStreamerThread), lock_ itself included.
  published_.store(true, std::memory_order_release);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    End(EConnectFailure::Fault, StatusText::kConnectionRefused);
    return false;
  }
  return true;
}

// The client asks its CA store first; a certificate that store does not
// vouch for comes to ours (a private CA, or none when pinned) and then to the
// trust rule, which remembers why it refused.
void CRtspSession::SetUpTls() {
  trust_ = std::make_unique<CCertificateTrust>(params_.certificatePin);
  if (GTlsDatabase* database = CreateTrustDatabase(params_.certificatePin)) {
    g_object_set(rtspsrc_, "tls-database", database, nullptr);
    g_object_unref(database);
  }
  g_signal_connect(rtspsrc_, "accept-certificate",
                   G_CALLBACK(+[](GstElement*, GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags errors,
                                  gpointer self) -> gboolean {
                     bool accepted = false;
                     RunCatching("rtsp", "accept-certificate",
                                 [&] { accepted = OnGStreamerThread(self)->trust_->Accept(peer, errors); });
                     return accepted;
                   }),
                   this);
}

void CRtspSession::Fail(EConnectFailure failure, std::string reason) { End(failure, std::move(reason)); }

bool CRtspSession::OnSelectStream(guint index, GstCaps* caps) {
  std::lock_guard lk(lock_);
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
  // The SDP handler kept only the media we take.
  const auto choice =
      std::find_if(chosen_.begin(), chosen_.end(), [index](const CSdpStream& c) { return c.index == index; });
  if (choice == chosen_.end()) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  auto stream = std::make_unique<CStream>();
  stream->owner = this;
  stream->index = index;
  stream->medium = choice->medium;
  stream->codec = choice->codec;
  stream->format = choice->format;
  stream->key = stream->format->mediaType;
  stream->sink = params_.sinks.at(stream->key);
  if (const char* fields = stream->format->parameterSetFields) {
    // One field as it stands; several as "name=value;" each, as the sink reads them.
    gchar** names = g_strsplit(fields, ",", -1);
    if (names[0] != nullptr && names[1] == nullptr) {
      stream->parameterSets = TextField(s, names[0]);
    } else {
      for (gchar** name = names; *name != nullptr; ++name) {
        const std::string sets = TextField(s, *name);
        if (!sets.empty()) stream->parameterSets += std::string(*name) + "=" + sets + ";";
      }
    }
    g_strfreev(names);
  }
  stream->config = TextField(s, "config");
  std::string size = TextField(s, "a-framesize");
  std::replace(size.begin(), size.end(), '-', ' ');
  int width = 0;
  int height = 0;
  if (!size.empty()) std::sscanf(size.c_str(), "%d %d", &width, &height);
  const std::string fps = TextField(s, "a-framerate");
  const std::string channels = TextField(s, "encoding-params");
  stream->mediaType = stream->key;
  if (stream->format->rateInMediaType) {
    stream->mediaType += ";rate=" + IntField(s, "clock-rate", 16000) + ";channels=" + (channels.empty() ? "1" : channels);
  }
  stream->mediaLines = "Media: " + stream->medium + ", Codec: " + stream->codec + "\nVideo: FPS: " +
                       (fps.empty() ? "0" : fps) + ", Width: " + std::to_string(width) +
                       ", Height: " + std::to_string(height) + "\nSampleRate: " + IntField(s, "clock-rate", 0) +
                       ", Channels: " + (channels.empty() ? "1" : channels) + "\n";
  console_ << "Create Receivers...\nCreated receiver for " + stream->medium + ", " + stream->codec + " subsession\n";
  streams_.push_back(std::move(stream));
  return true;
}

void CRtspSession::OnSdp(GstSDPMessage* sdp) {
  std::lock_guard lk(lock_);
  gchar* text = gst_sdp_message_as_text(sdp);
  console_ << "Opened URL " + shownUrl_ + ", returning a SDP description:\n" + (text ? text : "") + "\n";
  g_free(text);
  const guint offered = gst_sdp_message_medias_len(sdp);
  if (offered == 0) console_ << "This session has no media subsessions.\n";
  sawSdp_ = true;
  chosen_ = ChooseStreams(sdp, [this](const CMediaFormat& format) {
    const auto sink = params_.sinks.find(format.mediaType);
    return sink != params_.sinks.end() && sink->second != nullptr;
  });
  // What we do not take is never set up, nor even looked at again.
  KeepOnlyMedia(sdp, chosen_);
  DebugLog(ELogLevel::Info, "rtsp", "%u of %u media taken", static_cast<unsigned>(chosen_.size()), offered);
  CDescribeAnswer answer;
  if (TakeDescribeAnswer(answer)) {
    rewrites_ = ResolveControls(sdp, ControlBase(answer));
  } else {
    DebugLog(ELogLevel::Info, "rtsp", "DESCRIBE answer not seen: controls resolved by GStreamer");
  }
}

// On GStreamer's thread before every request.
void CRtspSession::OnBeforeSend(GstRTSPMessage* request) {
  GstRTSPMethod method = GST_RTSP_INVALID;
  const gchar* uri = nullptr;
  if (gst_rtsp_message_parse_request(request, &method, &uri, nullptr) != GST_RTSP_OK || uri == nullptr) return;
  std::lock_guard lk(lock_);
  if (method == GST_RTSP_PLAY) {
    if (const unsigned seconds = TakeSessionTimeout()) sessionTimeoutSec_ = seconds;
    return;
  }
  if (method != GST_RTSP_SETUP) return;
  for (const CControlRewrite& r : rewrites_) {
    if (r.sent != uri) continue;
    g_free(request->type_data.request.uri);
    request->type_data.request.uri = g_strdup(r.meant.c_str());
    return;
  }
}

void CRtspSession::OnNewManager(GstElement* manager) {
  {
    std::lock_guard lk(lock_);
    if (manager_ != nullptr) return;
    manager_ = GST_ELEMENT(gst_object_ref(manager));
  }
  g_signal_connect(manager, "on-bye-ssrc", G_CALLBACK(+[](GstElement*, guint session, guint, gpointer self) {
                     RunCatching("rtsp", "on-bye-ssrc", [&] {
                       OnGStreamerThread(self)->Post([session](CRtspSession& s) { s.OnBye(session); });
                     });
                   }),
                   this);
}

CRtspSession::CStream* CRtspSession::FindStream(guint index) {
  std::lock_guard lk(lock_);
  for (auto& s : streams_) {
    if (s->index == index) return s.get();
  }
  return nullptr;
}

// On the thread of the stream's first packet, before that packet goes on.
void CRtspSession::OnPadAdded(GstPad* pad) {
  gchar* name = gst_pad_get_name(pad);
  guint index = 0;
  guint ssrc = 0;
  guint payload = 0;
  const bool rtp = name && std::sscanf(name, "recv_rtp_src_%u_%u_%u", &index, &ssrc, &payload) == 3;
  g_free(name);
  CStream* stream = rtp ? FindStream(index) : nullptr;
  if (stream == nullptr) return;
  {
    std::lock_guard lk(lock_);
    if (stream->frameSink) return;
  }
  console_ << stream->mediaLines;
  ConfigureSink(*stream);
  if (!BuildBranch(*stream, pad)) {
    console_ << "Failed to create session sinks.\n";
    return;
  }
  console_ << "Setup " + stream->medium + "/" + stream->codec + " subsession\n";
}

void CRtspSession::ConfigureSink(CStream& stream) {
  gate_->Pass([&] {
    CFrameInfo info;
    info.mediaType = stream.mediaType;
    info.timestamp = 0;
    // A valid pointer even when the SDP names no parameter sets.
    info.data = reinterpret_cast<const uint8_t*>(stream.parameterSets.c_str());
    info.size = static_cast<uint32_t>(stream.parameterSets.size());
    stream.sink->Configure(info);
  });
}

bool CRtspSession::BuildBranch(CStream& stream, GstPad* pad) {
  GstElement* depay = gst_element_factory_make(stream.format->depayloader, nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* appsink = gst_element_factory_make("appsink", nullptr);
  if (!depay || !filter || !appsink) {
    for (GstElement* e : {depay, filter, appsink}) {
      if (e) gst_object_unref(e);
    }
    return false;
  }
  if (stream.format->depayloadedCaps != nullptr) {
    GstCaps* caps = gst_caps_from_string(stream.format->depayloadedCaps);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  g_object_set(appsink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "max-buffers", 1u, nullptr);

  {
    std::lock_guard lk(lock_);
    std::lock_guard streamLock(stream.lock);
    stream.frameSink =
        std::make_unique<CFrameSink>(stream.sink, gate_, params_.frameBufferSize, stream.format->splitNalUnits);
    // A decoder needs a configuration the SDP alone carries with the first picture.
    if (stream.format->configInFirstFrame) stream.frameSink->SetFirstFramePrefix(HexBytes(stream.config));
  }
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = +[](GstAppSink* sink, gpointer data) -> GstFlowReturn {
    auto* s = static_cast<CStream*>(data);
    GstSample* sample = gst_app_sink_try_pull_sample(sink, 0);
    if (sample == nullptr) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const GstClockTime pts = GST_BUFFER_PTS(buffer);
      const int64_t timestamp = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int64_t>(pts / 1000) : 0;
      // A frame that cannot be delivered (no memory) is lost, not the session.
      // Under the stream's lock, which Shutdown takes before the sink goes.
      RunCatching("rtsp", "frame", [&] {
        std::lock_guard lk(s->lock);
        s->frameSink->OnFrame(map.data, map.size, timestamp);
      });
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  callbacks.eos = +[](GstAppSink*, gpointer data) {
    RunCatching("rtsp", "end of stream", [&] {
      auto* s = static_cast<CStream*>(data);
      CRtspSession* owner;
      guint index;
      {
        std::lock_guard lk(s->lock);
        owner = s->owner;
        index = s->index;
      }
      owner->Post([index](CRtspSession& session) { session.OnStreamEnded(index); });
    });
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, &stream, nullptr);

  // The stream's RTP packets as they leave the jitter buffer: counts,
  // sequence numbers and arrival gaps for the reception report, readable
  // until the session is gone. Fragments too short for their header are
  // counted and dropped here (rtp_fragment_guard.h).
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto* s = static_cast<CStream*>(data);
        const int64_t now = NowUs();
        const char* depayloader;
        {
          std::lock_guard lk(s->lock);
          depayloader = s->format->depayloader;
        }
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
          GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
          for (guint i = 0; i < gst_buffer_list_length(list); ++i) s->CountPacket(gst_buffer_list_get(list, i), now);
          for (guint i = gst_buffer_list_length(list); i-- > 0;) {
            if (!IsTruncatedFragmentationUnit(depayloader, gst_buffer_list_get(list, i))) continue;
            list = gst_buffer_list_make_writable(list);
            GST_PAD_PROBE_INFO_DATA(info) = list;
            gst_buffer_list_remove(list, i, 1);
          }
          if (gst_buffer_list_length(list) == 0) return GST_PAD_PROBE_DROP;
        } else {
          s->CountPacket(GST_PAD_PROBE_INFO_BUFFER(info), now);
          if (IsTruncatedFragmentationUnit(depayloader, GST_PAD_PROBE_INFO_BUFFER(info))) return GST_PAD_PROBE_DROP;
        }
        return GST_PAD_PROBE_OK;
      },
      &stream, nullptr);

  gst_bin_add_many(GST_BIN(pipeline_), depay, filter, appsink, nullptr);
  if (!gst_element_link_many(depay, filter, appsink, nullptr)) return false;
  gst_element_sync_state_with_parent(appsink);
  gst_element_sync_state_with_parent(filter);
  gst_element_sync_state_with_parent(depay);
  GstPad* sinkPad = gst_element_get_static_pad(depay, "sink");
  const bool linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
  gst_object_unref(sinkPad);
  return linked;
}

// ---- the loop ----------------------------------------------------------

void CRtspSession::Post(std::function<void(CRtspSession&)> task) {
  std::weak_ptr<CRtspSession*> self;
  {
    std::lock_guard lk(lock_);
    self = self_;
  }
  auto* job = new CPostedTask{self, std::move(task)};
  job->posted.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto* posted = static_cast<CPostedTask*>(data);
        (void)posted->posted.load(std::memory_order_acquire);
        RunCatching("rtsp", "posted task", [&] {
          if (const auto session = posted->session.lock()) posted->task(**session);
        });
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<CPostedTask*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

bool CRtspSession::OnBusMessage(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      EndWithError(message);
      break;
    case GST_MESSAGE_EOS:
      End(EConnectFailure::Fault, StatusText::kStreamEnded);
      break;
    case GST_MESSAGE_PROGRESS: {
      GstProgressType type;
      gchar* code = nullptr;
      gchar* text = nullptr;
      gst_message_parse_progress(message, &type, &code, &text);
      const bool request = code && std::strcmp(code, "request") == 0;
      if (type == GST_PROGRESS_TYPE_START && request) playRequested_ = true;
      if (type == GST_PROGRESS_TYPE_COMPLETE && request && !qos_.Begun()) {
        console_ << "Started playing session...\n";
        BeginQos();
        BeginKeepAlive();
        console_ << "Receiving streamed data...\n";
      }
      g_free(code);
      g_free(text);
      break;
    }
    default:
      break;
  }
  return true;
}

void CRtspSession::EndWithError(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const GstStructure* details = nullptr;
  gst_message_parse_error_details(message, &details);
  const std::string text = std::string(error ? error->message : "") + " " + (debug ? debug : "");
  DebugLog(ELogLevel::Info, "rtsp", "attempt failed: %s", ShownText(text, 200).c_str());
  bool sawSdp;
  {
    std::lock_guard lk(lock_);
    sawSdp = sawSdp_;
  }
  guint code = 0;
  EConnectFailure failure = EConnectFailure::Fault;
  std::string reason;
  const std::string refusedCertificate = trust_ ? trust_->Refusal() : std::string();
  if (!refusedCertificate.empty()) {
    // Never accepted silently: the session does not start, and says why.
    reason = refusedCertificate;
    failure = EConnectFailure::Refusal;
  } else if (details && gst_structure_get_uint(details, "rtsp-status-code", &code)) {
    // The camera's own words, shown as they can be safely.
    const char* phrase = gst_structure_get_string(details, "rtsp-status-reason");
    const std::string shown = phrase ? ShownText(phrase, kMaxReasonLength) : std::string();
    reason = std::to_string(code) + (shown.empty() ? "" : " " + shown);
    failure = EConnectFailure::Refusal;
  } else if (text.find("No supported stream") != std::string::npos) {
    // Either we declined every stream, or the camera refused every SETUP
    // (461: not over this transport).
    failure = EConnectFailure::Refusal;
    if (SelectedStreams() == 0) {
      reason = "no supported stream";
      console_ << "Failed to setup RTP sources.\n";
    } else {
      reason = "461 Unsupported Transport";
    }
  } else if (text.find("Timeout") != std::string::npos) {
    reason = StatusText::kTimedOut;
  } else if (!sawSdp) {
    // GStreamer drops the socket's reason (refused, unknown host ...); the
    // receiver finds it out on its own.
    reason = StatusText::kCannotConnect;
  } else {
    reason = StatusText::kConnectionLost;
  }
  if (!sawSdp) {
    console_ << "Failed to get a SDP description from URL " + shownUrl_ + ": " + reason + "\n";
  } else if (!playRequested_) {
    console_ << "Failed to setup streams.\n";
  } else if (!qos_.Begun()) {
    console_ << "Failed to start playing session: " + reason + "\n";
  }
  if (error) g_error_free(error);
  g_free(debug);
  End(failure, reason);
}

void CRtspSession::OnBye(guint index) {
  if (CStream* s = FindStream(index)) {
    console_ << "Received RTCP \"BYE\" on \"" + s->medium + "/" + s->codec + "\" subsession\n";
  }
  // rtspsrc ends the stream itself: its end reaches OnStreamEnded.
}

void CRtspSession::OnStreamEnded(guint index) {
  CStream* stream = FindStream(index);
  if (stream == nullptr || stream->ended) return;
  stream->ended = true;
  // The other streams go on; the last one to end ends the attempt.
  bool allEnded = true;
  {
    std::lock_guard lk(lock_);
    for (const auto& s : streams_) allEnded = allEnded && (!s->frameSink || s->ended);
  }
  if (allEnded) End(EConnectFailure::Fault, StatusText::kStreamEnded);
}

bool CRtspSession::OnTick() {
  const uint64_t frames = FramesDelivered();
  const int64_t now = NowUs();
  if (frames != framesAtLastTick_) {
    framesAtLastTick_ = frames;
    lastProgressUs_ = now;
    if (!playing_) {
      playing_ = true;
      // Through the gate: after a stop the status may belong to nobody.
      if (params_.status) gate_->Pass([this] { params_.status->Set(StatusText::kPlaying); });
    }
  } else if (now - lastProgressUs_ >= int64_t{silenceLimitMs_} * 1000) {
    // A refused certificate whose handshake error has not surfaced yet is
    // still the reason nothing came.
    const std::string refusedCertificate = trust_ ? trust_->Refusal() : std::string();
    if (!refusedCertificate.empty()) End(EConnectFailure::Refusal, refusedCertificate);
    else End(EConnectFailure::Fault, playing_ ? StatusText::kStalled : StatusText::kTimedOut);
  }
  return G_SOURCE_CONTINUE;
}

size_t CRtspSession::SelectedStreams() const {
  std::lock_guard lk(lock_);
  return streams_.size();
}

uint64_t CRtspSession::FramesDelivered() const {
  std::lock_guard lk(lock_);
  uint64_t total = 0;
  for (const auto& s : streams_) {
    if (s->frameSink) total += s->frameSink->FramesDelivered();
  }
  return total;
}

void CRtspSession::End(EConnectFailure failure, std::string reason) {
  if (over_ || shutDown_) return;
  over_ = true;
  outcome_.failure = failure;
  outcome_.reason = std::move(reason);
  if (ended_) ended_();
}

// ---- keep-alive ---------------------------------------------------------

// GStreamer keeps a session alive over UDP, but over TCP only while nothing
// arrives on the RTSP connection, and RTP does. Cameras that count only RTSP
// requests would end the session at its time-out: an empty GET_PARAMETER
// (RFC 2326's ping) goes out in time.
void CRtspSession::BeginKeepAlive() {
  if (!params_.useTcp) return;
  unsigned timeout;
  {
    std::lock_guard lk(lock_);
    timeout = sessionTimeoutSec_ > 0 ? sessionTimeoutSec_ : kDefaultSessionTimeoutSec;
  }
  // GStreamer's own margin: 5 s early for long time-outs, a fifth for short ones.
  const unsigned periodMs = timeout >= 20 ? (timeout - 5) * 1000 : timeout * 800;
  DebugLog(ELogLevel::Info, "rtsp", "keep-alive every %u ms", periodMs);
  keepAlive_ = g_timeout_source_new(periodMs);
  g_source_set_callback(
      keepAlive_,
      +[](gpointer self) -> gboolean {
        RunCatching("rtsp", "keep-alive", [&] { static_cast<CRtspSession*>(self)->OnKeepAlive(); });
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  g_source_attach(keepAlive_, context_);
}

void CRtspSession::OnKeepAlive() {
  if (rtspsrc_ == nullptr) return;
  gchar* none[] = {nullptr};
  GstPromise* promise = gst_promise_new();
  gboolean sent = FALSE;
  g_signal_emit_by_name(rtspsrc_, "get-parameters", none, nullptr, promise, &sent);
  gst_promise_unref(promise);
  if (!sent) DebugLog(ELogLevel::Info, "rtsp", "keep-alive not sent");
}

// ---- reception report --------------------------------------------------

void CRtspSession::BeginQos() {
  size_t count;
  {
    std::lock_guard lk(lock_);
    count = streams_.size();
  }
  qos_.Begin(NowUs(), count, [this](size_t i, CRtpReceptionStats& stats) { return ReadStats(i, stats); });
  qosTimer_ = g_timeout_source_new(static_cast<guint>(qos_.ScheduleNext(NowUs()) / 1000));
  g_source_set_callback(
      qosTimer_,
      +[](gpointer self) -> gboolean {
        RunCatching("rtsp", "reception measurement", [&] { static_cast<CRtspSession*>(self)->OnQosTimer(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(qosTimer_, context_);
}

bool CRtspSession::OnQosTimer() {
  qos_.Measure(NowUs());
  // One source per interval: its due time moves with every measurement.
  g_source_destroy(qosTimer_);
  g_source_unref(qosTimer_);
  qosTimer_ = g_timeout_source_new(static_cast<guint>(qos_.ScheduleNext(NowUs()) / 1000));
  g_source_set_callback(
      qosTimer_,
      +[](gpointer self) -> gboolean {
        RunCatching("rtsp", "reception measurement", [&] { static_cast<CRtspSession*>(self)->OnQosTimer(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(qosTimer_, context_);
  return G_SOURCE_REMOVE;
}

bool CRtspSession::ReadStats(size_t i, CRtpReceptionStats& stats) {
  CStream* stream = nullptr;
  {
    std::lock_guard lk(lock_);
    if (i >= streams_.size()) return false;
    stream = streams_[i].get();
  }
  std::lock_guard lk(stream->lock);
  // No sender heard yet: no statistics.
  if (stream->packets == 0) return false;
  stats.kBytesReceived = static_cast<double>(stream->payloadBytes) / 1000.0;
  stats.packetsReceived = static_cast<uint32_t>(stream->packets);
  // Extended highest sequence number minus the first, plus one.
  stats.packetsExpected = stream->seqCycles + stream->highestSeq - stream->firstSeq + 1u;
  stats.minGapUs = stream->minGapUs == std::numeric_limits<uint32_t>::max() ? 0 : stream->minGapUs;
  stats.maxGapUs = stream->maxGapUs;
  stats.totalGapUs = stream->totalGapUs;
  return true;
}

// ---- shutdown ----------------------------------------------------------

void CRtspSession::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  for (GSource** source : {&busWatch_, &tick_, &qosTimer_, &keepAlive_}) {
    if (*source == nullptr) continue;
    g_source_destroy(*source);
    g_source_unref(*source);
    *source = nullptr;
  }
  // Joins every stream thread: no frame arrives after this.
  if (pipeline_ != nullptr) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }
  {
    // Those threads touched each stream under its lock; taking it once
    // orders their last touch before the streams go, for ThreadSanitizer,
    // which does not see GStreamer's join.
    std::lock_guard lk(lock_);
    for (const auto& s : streams_) std::lock_guard streamLock(s->lock);
  }
  std::vector<CQosMeasurement::CSubsession> subsessions;
  {
    std::lock_guard lk(lock_);
    for (const auto& s : streams_) subsessions.push_back({s->medium, s->codec});
  }
  qos_.Report(console_, subsessions);
  {
    std::lock_guard lk(lock_);
    if (manager_) gst_object_unref(manager_);
    manager_ = nullptr;
  }
  if (pipeline_ != nullptr) gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  rtspsrc_ = nullptr;
  std::lock_guard lk(lock_);
  self_.reset();
}
