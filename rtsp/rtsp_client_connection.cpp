#include "rtsp/rtsp_client_connection.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/debug_log.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"
#include "rtsp/connect_diagnosis.h"
#include "rtsp/answer_watch.h"
#include "rtsp/frame_sink.h"
#include "platform/tls/certificate_trust.h"
#include "rtsp/rtsp_session.h"
#include "rtsp/rtsp_url.h"
#include "session/connection_status.h"

namespace {
bool InitGStreamer() {
  static const bool ok = [] {
    GError* error = nullptr;
    const bool initialised = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
    // Before the first RTSP client element exists.
    if (initialised && !RegisterAnswerWatch()) DebugLog(ELogLevel::Error, "rtsp", "RTSP answer watch not registered");
    return initialised;
  }();
  return ok;
}

// Runs fn on the context's loop, however soon it next turns. fn catches
// what it throws itself.
void Invoke(GMainContext* context, GSourceFunc fn, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, fn, data, nullptr);
  g_source_attach(source, context);
  g_source_unref(source);
}
}  // namespace

// Everything the loop thread uses. Shared with that thread, so that a thread
// Stop has given up waiting for can still finish safely.
struct CRTSPClientConnection::CLoop {
  CLoop() : context(g_main_context_new()), mainLoop(g_main_loop_new(context, FALSE)) {}
  ~CLoop() {
    g_main_loop_unref(mainLoop);
    g_main_context_unref(context);
  }

  void Run();
  void StartAttempt();
  void FinishAttempt();
  void SetStatus(const std::string& text);
  void RequestStop();
  void MarkDone();

  // Set before the thread starts, then read-only.
  CReceiverParams params;
  CBackoff faults = CReconnectPolicy::kRtspFaults;
  CBackoff refusals = CReconnectPolicy::kRefusals;
  uint32_t silenceLimitMs = CReconnectPolicy::kStallTimeoutMs;
  GMainContext* const context;
  GMainLoop* const mainLoop;
  // Any thread: closed by Stop; every sink and status call passes it.
  const std::shared_ptr<CSinkGate> gate = std::make_shared<CSinkGate>();
  CWndUsageEnvironment console;

  // Loop thread only.
  bool stopping = false;  // the loop has ended: nothing new may start
  std::unique_ptr<CReconnectPolicy> policy;
  std::unique_ptr<CRtspSession> session;
  std::unique_ptr<CConnectDiagnosis> diagnosis;
  GSource* pause = nullptr;
  bool finishing = false;
  // Why the camera could not be reached, as the last diagnosis found; kept
  // across attempts, since a slow diagnosis outlives a short pause.
  std::string diagnosed;
  uint32_t pauseMs = 0;  // of the pause that runs

  std::mutex doneLock;  // guards done
  std::condition_variable doneChanged;
  bool done = false;
};

void CRTSPClientConnection::CLoop::Run() {
  SetCurrentThreadName("rtsp-loop");
  SetCurrentThreadPriority(EThreadPriority::TimeCritical);
  g_main_context_push_thread_default(context);
  policy = std::make_unique<CReconnectPolicy>(faults, refusals);
  diagnosis = std::make_unique<CConnectDiagnosis>();
  if (InitGStreamer()) {
    StartAttempt();
  } else {
    SetStatus("RTSP support missing");
  }
  g_main_loop_run(mainLoop);
  // Every source first, then what the sources use: the diagnosis' end runs
  // the loop until its answer comes, and nothing may fall due meanwhile.
  stopping = true;
  if (pause) {
    g_source_destroy(pause);
    g_source_unref(pause);
    pause = nullptr;
  }
  if (session) session->Shutdown();
  session.reset();
  diagnosis.reset();
  g_main_context_pop_thread_default(context);
  MarkDone();
}

// Stop waits for this; also after a Run that ended by an exception.
void CRTSPClientConnection::CLoop::MarkDone() {
  std::lock_guard lk(doneLock);
  done = true;
  doneChanged.notify_all();
}

void CRTSPClientConnection::CLoop::StartAttempt() {
  if (stopping) return;
  SetStatus(StatusText::kConnecting);
  // The new session's frames (its parameter sets first) continue nothing of
  // the last one's.
  gate->Pass([this] {
    for (const auto& [type, sink] : params.sinks)
      if (sink != nullptr) sink->MarkDiscontinuity();
  });
  finishing = false;
  session = std::make_unique<CRtspSession>(params, gate, console, context, silenceLimitMs, [this] {
    // Never from inside the session's own call: finish on the next turn.
    if (finishing) return;
    finishing = true;
    Invoke(
        context,
        +[](gpointer self) -> gboolean {
          RunCatching("rtsp", "attempt end", [&] { static_cast<CLoop*>(self)->FinishAttempt(); });
          return G_SOURCE_REMOVE;
        },
        this);
  });
  CRtspUrl url;
  if (SplitRtspUrl(params.url, url) && url.tls && !params.certificatePin.empty()) {
    // A pin refuses even what the system's CA store vouches for, which
    // GStreamer's client would accept without asking: the certificate is
    // checked on a connection of our own first.
    diagnosis->StartTls(url.location, params.certificatePin, [this](const std::string& refusal) {
      RunCatching("rtsp", "certificate check", [&] {
        if (!session) return;
        if (refusal.empty()) {
          session->Start();
        } else {
          session->Fail(refusal == CCertificateTrust::kHandshakeFailed || refusal.rfind("certificate", 0) != 0
                            ? EConnectFailure::Fault
                            : EConnectFailure::Refusal,
                        refusal);
        }
      });
    });
    return;
  }
  session->Start();
}

void CRTSPClientConnection::CLoop::FinishAttempt() {
  if (!session || stopping) return;
  const CRtspSession::COutcome outcome = session->Outcome();
  const bool delivered = session->FramesDelivered() > 0;
  session->Shutdown();
  session.reset();
  // A camera that showed pictures gets the short pauses again.
  if (delivered) policy->Reset();
  pauseMs = policy->NextPauseMs(outcome.failure);
  CRtspUrl url;
  if (outcome.reason != StatusText::kCannotConnect) {
    diagnosed.clear();
    SetStatus(StatusText::Retrying(outcome.reason, pauseMs));
  } else {
    SetStatus(StatusText::Retrying(diagnosed.empty() ? outcome.reason : diagnosed, pauseMs));
    // Said more precisely as soon as we know; shown at once while this pause
    // runs, else at the next failure.
    if (!diagnosis->Pending() && SplitRtspUrl(params.url, url)) {
      const auto said = [this](const std::string& reason) {
        RunCatching("rtsp", "diagnosis", [&] {
          diagnosed = reason;
          if (!reason.empty() && pause != nullptr) SetStatus(StatusText::Retrying(reason, pauseMs));
        });
      };
      if (url.tls) {
        diagnosis->StartTls(url.location, params.certificatePin, said);
      } else {
        diagnosis->Start(url.location, said);
      }
    }
  }
  pause = g_timeout_source_new(pauseMs);
  g_source_set_callback(
      pause,
      +[](gpointer self) -> gboolean {
        auto* loop = static_cast<CLoop*>(self);
        g_source_unref(loop->pause);
        loop->pause = nullptr;
        RunCatching("rtsp", "new attempt", [&] { loop->StartAttempt(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(pause, context);
}

void CRTSPClientConnection::CLoop::SetStatus(const std::string& text) {
  if (params.status == nullptr) return;
  gate->Pass([&] { params.status->Set(text); });
}

void CRTSPClientConnection::CLoop::RequestStop() {
  gate->Close();
  // Waits in the context until the loop runs, if it does not yet.
  Invoke(
      context,
      +[](gpointer self) -> gboolean {
        g_main_loop_quit(static_cast<CLoop*>(self)->mainLoop);
        return G_SOURCE_REMOVE;
      },
      this);
}

CRTSPClientConnection::CRTSPClientConnection() : loop_(std::make_shared<CLoop>()) {}

CRTSPClientConnection::~CRTSPClientConnection() { Stop(); }

bool CRTSPClientConnection::Initialize(CReceiverParams params) {
  if (thread_.joinable()) return false;
  loop_->params = std::move(params);
  return true;
}

bool CRTSPClientConnection::Start() {
  // A receiver runs one session: the controller makes a new one for the next.
  if (thread_.joinable() || stopped_) return false;
  try {
    thread_ = std::thread([loop = loop_] {
      if (!RunCatching("rtsp", "session thread", [&] { loop->Run(); })) loop->MarkDone();
    });
  } catch (...) {
    // No thread: the session simply delivers nothing.
    DebugLog(ELogLevel::Error, "rtsp", "no session thread: %s", CurrentExceptionText());
  }
  return true;
}

bool CRTSPClientConnection::Stop() {
  stopped_ = true;
  if (!thread_.joinable()) return true;
  loop_->RequestStop();
  std::unique_lock lk(loop_->doneLock);
  const bool ended =
      loop_->doneChanged.wait_for(lk, std::chrono::milliseconds(kStopWaitMs), [this] { return loop_->done; });
  lk.unlock();
  if (ended) {
    thread_.join();
  } else {
    // The gate is closed: the thread can no longer reach a sink, and it keeps
    // its own share of the loop.
    thread_.detach();
    loop_ = std::make_shared<CLoop>();
  }
  return true;
}

CWndUsageEnvironment& CRTSPClientConnection::Environment() { return loop_->console; }

void CRTSPClientConnection::SetBackoff(CBackoff faults, CBackoff refusals) {
  loop_->faults = faults;
  loop_->refusals = refusals;
}

void CRTSPClientConnection::SetSilenceLimitMs(uint32_t ms) { loop_->silenceLimitMs = ms; }
