/*
 * Supervises one camera connection on a thread of its own. Run loops over attempts: each resolves
 * the host, sends the request with the authenticator's next Authorization line, and watches the
 * open connection until media stalls, the camera closes or refuses, or a stop is requested;
 * between attempts the reconnect policy sets the pause unless a refusal is to be answered at once.
 * The connection's callbacks OnData and OnClosed run on the receive thread and post their results
 * into fields guarded by lock_, waking Watch through changed_. Stop requests the jthread's stop
 * and joins it.
 */
#include "http/ip_camera_receive.h"

#include <arpa/inet.h>

#include <chrono>
#include <memory>

#include "platform/debug_log.h"
#include "platform/thread_name.h"

namespace {
// A lookup handed to a thread of its own, so that a stop never waits for the
// system's resolver; whoever finishes last frees it.
struct CPendingLookup {
  std::mutex lock;
  std::condition_variable_any done;
  bool finished = false;  // guarded by lock
  // found and address are written together with finished under lock, and read only once finished
  // is seen.
  bool found = false;
  uint32_t address = 0;
};
}  // namespace

CIPCameraReceive::CIPCameraReceive(std::string url, CTransportSettings settings, CIPCameraReceiveNotify* notify,
                                   CConnectionStatus* status, CLoginMemory* logins, std::string certificatePin)
    : url_(std::move(url)),
      settings_(std::move(settings)),
      certificatePin_(std::move(certificatePin)),
      notify_(notify),
      status_(status),
      logins_(logins) {}

CIPCameraReceive::~CIPCameraReceive() { Stop(); }

bool CIPCameraReceive::Start() {
  std::lock_guard lk(startStopLock_);
  // A running thread makes a second Start fail; startStopLock_ keeps Start and Stop from
  // interleaving.
  if (thread_.joinable()) return false;
  CUrlParts parts;
  if (!CNetworkConnection::SplitCameraUrl(url_, parts)) {
    SetStatus(StatusText::kBadUrl);
    return false;
  }
  parts_ = std::move(parts);
  try {
    // Creating the thread can throw; that is logged and Start fails with no thread running.
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  } catch (...) {
    DebugLog(ELogLevel::Error, "http", "no receive thread: %s", CurrentExceptionText());
    return false;
  }
  return true;
}

void CIPCameraReceive::Stop() {
  std::lock_guard lk(startStopLock_);
  if (!thread_.joinable()) return;
  // Wakes every wait of the supervisor: the pause, the lookup, the connect
  // and the watch of an open connection.
  thread_.request_stop();
  thread_.join();
}

void CIPCameraReceive::Run(std::stop_token stop) {
  SetCurrentThreadName("tavrel-httpcam");
  // The scheme remembered for this host and port lets the authenticator send Basic on the first
  // request.
  const ELoginScheme known = logins_ != nullptr ? logins_->Get(LoginKey()) : ELoginScheme::Unknown;
  // The policy and the authenticator live as long as this thread, so pauses, nonce counts and
  // answer counts carry across attempts.
  CAttemptState state{CReconnectPolicy(settings_.faults, settings_.refusals),
                      CHttpAuthenticator(parts_.hasCredentials, parts_.user, parts_.password, parts_.uri, known)};
  while (!stop.stop_requested()) {
    CAttemptEnd end;
    try {
      // Attempt returns false only when a stop cut it short, which ends the thread.
      if (!Attempt(stop, state, end)) return;
    } catch (...) {
      // Out of memory or threads: counts as a failed connect, tried again.
      DebugLog(ELogLevel::Error, "http", "connect attempt failed: %s", CurrentExceptionText());
      end = CAttemptEnd{EConnectFailure::Fault, StatusText::kCannotConnect};
    }
    // A challenge to answer skips the pause and the policy; the authenticator's own count caps how
    // many such answers come in a row.
    if (end.answerAtOnce) {
      DebugLog(ELogLevel::Info, "http", "%s: answering the camera's %s challenge at once", end.reason.c_str(),
               state.auth.UsesDigest() ? "Digest" : "Basic");
      continue;
    }
    const uint32_t pause = state.policy.NextPauseMs(end.failure);
    SetStatus(StatusText::Retrying(end.reason, pause));
    std::unique_lock lk(lock_);
    // The predicate is never true, so only the timeout or a stop ends this wait.
    changed_.wait_for(lk, stop, std::chrono::milliseconds(pause), [] { return false; });
  }
}

bool CIPCameraReceive::Attempt(std::stop_token stop, CAttemptState& state, CAttemptEnd& end) {
  SetStatus(StatusText::kConnecting);
  CParsedUrl target;
  bool found = false;
  // Lookup fails only when a stop arrives before the lookup finishes.
  if (!Lookup(stop, target.address, found)) return false;
  if (!found) {
    end.reason = StatusText::kHostNotFound;
    return true;
  }
  target.port = parts_.port;
  // The final CRLF closes the header block after the Authorization line, or directly when there is
  // none.
  target.request = parts_.requestLine + state.auth.NextAuthorization() + "\r\n";
  target.tls = parts_.tls;
  target.host = parts_.host;
  target.certificatePin = certificatePin_;

  // No receive thread runs between two connections.
  notify_->OnReconnect();
  {
    // Clears what the last connection's callbacks posted before the new connection can post
    // anything.
    std::lock_guard lk(lock_);
    closed_ = mediaSeen_ = refused_ = droppedNew_ = false;
    refusal_.clear();
    challenges_.clear();
    dropped_.clear();
  }
  // Only the receive thread touches these, and none runs now, so they need no lock.
  mediaNoted_ = dropRest_ = false;

  CNetworkConnection connection(this);
  COpenFailure failure{StatusText::kCannotConnect};
  if (!connection.Initialize(settings_.receiveBufferSize) ||
      !connection.Open(target, settings_.connectTimeoutMs, stop, &failure)) {
    connection.Close();
    end.reason = failure.reason;
    end.failure = failure.kind;
    // A failed open is an ordinary failure to retry, unless a stop caused it.
    return !stop.stop_requested();
  }
  // The stall clock starts at the connect, so a camera that sends nothing stalls after
  // stallTimeoutMs.
  lastPartMs_ = NowMs();
  const bool going = Watch(stop, state, end);
  connection.Close();
  return going;
}

bool CIPCameraReceive::Lookup(std::stop_token stop, uint32_t& address, bool& found) {
  in_addr numeric{};
  // A numeric IPv4 address needs neither the resolver nor a thread.
  if (inet_pton(AF_INET, parts_.host.c_str(), &numeric) == 1) {
    address = numeric.s_addr;
    found = true;
    return true;
  }
  // Shared ownership lets Lookup return on a stop while the detached thread still writes its
  // result; the last holder frees it.
  auto pending = std::make_shared<CPendingLookup>();
  auto lookup = settings_.lookup;
  if (!lookup) lookup = &CNetworkConnection::LookupHost;
  std::thread([pending, lookup, host = parts_.host] {
    SetCurrentThreadName("tavrel-lookup");
    uint32_t a = 0;
    bool ok = false;
    try {
      ok = lookup(host, a);
    } catch (...) {
      DebugLog(ELogLevel::Error, "http", "host lookup failed: %s", CurrentExceptionText());
      ok = false;
    }
    {
      std::lock_guard lk(pending->lock);
      pending->finished = true;
      pending->found = ok;
      pending->address = a;
    }
    pending->done.notify_all();
  }).detach();

  std::unique_lock lk(pending->lock);
  // The stop-aware wait returns the predicate's value, false when a stop came before the lookup
  // finished.
  if (!pending->done.wait(lk, stop, [&] { return pending->finished; })) return false;
  found = pending->found;
  address = pending->address;
  return true;
}

bool CIPCameraReceive::Watch(std::stop_token stop, CAttemptState& state, CAttemptEnd& end) {
  const int64_t stallMs = settings_.stallTimeoutMs;
  bool playing = false;
  std::unique_lock lk(lock_);
  for (;;) {
    // The first media of this connection resets the policy and tells the authenticator its answer
    // worked; the lock is released around SetStatus.
    if (mediaSeen_ && !playing) {
      playing = true;
      state.policy.Reset();
      state.auth.Accepted();
      lk.unlock();
      SetStatus(StatusText::kPlaying);
      lk.lock();
      continue;
    }
    // A refusal first: the camera usually closes right after saying no.
    if (refused_) {
      end.failure = EConnectFailure::Refusal;
      end.reason = refusal_;
      end.answerAtOnce = state.auth.Refused(challenges_);
      // The scheme the camera asked for is remembered for this host and port, for the next thread.
      if (logins_ != nullptr) logins_->Set(LoginKey(), state.auth.Scheme());
      return true;
    }
    if (closed_) {
      end.reason = StatusText::kConnectionLost;
      return true;
    }
    if (droppedNew_) {
      droppedNew_ = false;
      const std::string why = dropped_;
      lk.unlock();
      SetStatus(why);
      lk.lock();
      continue;
    }
    // lastPartMs_ is atomic because Note stores it without the lock.
    const int64_t idle = NowMs() - lastPartMs_.load(std::memory_order_relaxed);
    if (idle >= stallMs) {
      // Parts that keep coming too large to keep stall the stream as well.
      const bool droppedLast = !dropped_.empty() && droppedMs_ >= lastPartMs_.load(std::memory_order_relaxed);
      end.reason = droppedLast ? dropped_ : std::string(StatusText::kStalled);
      return true;
    }
    // Sleeps at most until the stall deadline, waking early for any posted change or a stop.
    changed_.wait_for(lk, stop, std::chrono::milliseconds(stallMs - idle),
                      [&] { return closed_ || refused_ || droppedNew_ || (mediaSeen_ && !playing); });
    if (stop.stop_requested()) return false;
  }
}

void CIPCameraReceive::OnData(const uint8_t* bytes, int32_t count) {
  // After a refusal the rest of this connection's answer is ignored.
  if (bytes == nullptr || count <= 0 || dropRest_) return;
  CAnswerVerdict verdict;
  try {
    verdict = notify_->OnData(bytes, count);
  } catch (...) {
    // The next chunk is still delivered.
    DebugLog(ELogLevel::Verbose, "http", "a chunk was dropped: %s", CurrentExceptionText());
    return;
  }
  Note(std::move(verdict));
}

void CIPCameraReceive::Note(CAnswerVerdict verdict) {
  // Only media moves the stall clock; refusals and dropped parts leave it still.
  if (verdict.kind == CAnswerVerdict::Media) lastPartMs_.store(NowMs(), std::memory_order_relaxed);
  if (!verdict.dropped.empty()) {
    {
      std::lock_guard lk(lock_);
      dropped_ = std::move(verdict.dropped);
      droppedNew_ = true;
      droppedMs_ = NowMs();
    }
    changed_.notify_all();
  }
  // mediaSeen_ is set once per connection; mediaNoted_ spares the lock on every later part.
  if (verdict.kind == CAnswerVerdict::Media && !mediaNoted_) {
    mediaNoted_ = true;
    {
      std::lock_guard lk(lock_);
      mediaSeen_ = true;
    }
    changed_.notify_all();
  } else if (verdict.kind == CAnswerVerdict::Refused) {
    // dropRest_ keeps OnData and OnClosed from asking the parser again on this connection.
    dropRest_ = true;
    {
      std::lock_guard lk(lock_);
      refused_ = true;
      refusal_ = std::move(verdict.reason);
      challenges_ = std::move(verdict.challenges);
    }
    changed_.notify_all();
  }
}

void CIPCameraReceive::OnClosed() {
  // A refusal cut short by the camera's close is a refusal all the same.
  if (!dropRest_) {
    try {
      // Note runs before closed_ is set, so Watch sees a refusal found at the end before it sees
      // the close.
      Note(notify_->OnEnd());
    } catch (...) {
      // Counts as a lost connection.
      DebugLog(ELogLevel::Verbose, "http", "the end of an answer was not read: %s", CurrentExceptionText());
    }
  }
  {
    std::lock_guard lk(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::string CIPCameraReceive::LoginKey() const { return parts_.host + ":" + std::to_string(parts_.port); }

void CIPCameraReceive::SetStatus(const std::string& text) {
  if (status_ != nullptr) status_->Set(text);
}

// A steady clock, so pauses and stall checks do not jump with the wall clock.
int64_t CIPCameraReceive::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
