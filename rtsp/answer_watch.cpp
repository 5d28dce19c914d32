/*
 * Implements the after_send hook of GStreamer's RTSP extension interface, which the client calls
 * with each request and its answer. It strips unusable challenges from 401 answers in place. From
 * successful answers it keeps the DESCRIBE URIs and the SETUP session time-out in thread-local
 * slots. The Take functions hand these out and clear them, so they must run on the client's thread
 * after the exchange. RegisterAnswerWatch has to run before the client element is made.
 */
#include "rtsp/answer_watch.h"

#include <gst/gst.h>
#include <gst/rtsp/gstrtspextension.h>
#include <gst/rtsp/gstrtspmessage.h>

#include <cstring>
#include <optional>

#include "platform/ascii_text.h"
#include "platform/debug_log.h"
#include "platform/decimal_text.h"

namespace {
// Thread-local, so each client thread sees only its own answers, with no lock.
thread_local std::optional<CDescribeAnswer> lastAnswer;
thread_local unsigned lastSessionTimeout = 0;

std::string Header(GstRTSPMessage* message, GstRTSPHeaderField field) {
  gchar* value = nullptr;
  // The first occurrence of the header, or empty when it is missing.
  if (gst_rtsp_message_get_header(message, field, &value, 0) != GST_RTSP_OK || value == nullptr) return {};
  return value;
}

// "id;timeout=N" (blanks allowed around the ";"): N, or 0.
unsigned SessionTimeout(const std::string& session) {
  const size_t semicolon = session.find(';');
  if (semicolon == std::string::npos) return 0;
  // For "id; timeout=60", rest is "timeout=60", giving 60; anything outside 1..86399 gives 0.
  std::string_view rest = TrimAscii(std::string_view(session).substr(semicolon + 1));
  if (!StartsWithNoCase(rest, "timeout=")) return 0;
  const long long seconds = ReadDecimal(rest.substr(8));
  return seconds > 0 && seconds < 86400 ? static_cast<unsigned>(seconds) : 0;
}

}  // namespace

bool IsUsableChallenge(std::string_view challenge) {
  if (challenge.size() > kMaxChallengeBytes) return false;
  // Commas stand in for a parameter count and are counted inside quoted values too, so 33 commas
  // refuse the challenge.
  size_t quotes = 0, commas = 0;
  for (char c : challenge) {
    quotes += c == '"';
    commas += c == ',';
  }
  if (quotes % 2 != 0 || commas > kMaxChallengeParams) return false;
  // The scheme is the text before the first space; schemes other than Digest pass once size,
  // quotes and commas hold.
  const std::string_view scheme = challenge.substr(0, challenge.find(' '));
  if (EqualsNoCase(scheme, "Digest"))
    return challenge.find("realm=") != std::string_view::npos && challenge.find("nonce=") != std::string_view::npos;
  return true;
}

namespace {
// Takes out of a refusal the challenges GStreamer's client cannot be trusted
// with (it crashed on one of a hostile camera's); with none left the refusal
// stands as it is, without a challenge to answer.
void DropUnusableChallenges(GstRTSPMessage* response) {
  for (gint i = 0;;) {
    gchar* value = nullptr;
    if (gst_rtsp_message_get_header(response, GST_RTSP_HDR_WWW_AUTHENTICATE, &value, i) != GST_RTSP_OK) return;
    if (value != nullptr && IsUsableChallenge(value)) {
      ++i;
      continue;
    }
    DebugLog(ELogLevel::Info, "rtsp", "a malformed challenge of %zu bytes dropped", value ? strlen(value) : 0);
    // i stays put, since the next header moves into its place; the loop ends when there is no
    // header at i.
    gst_rtsp_message_remove_header(response, GST_RTSP_HDR_WWW_AUTHENTICATE, i);
  }
}

GstRTSPResult AfterSend(GstRTSPExtension*, GstRTSPMessage* request, GstRTSPMessage* response) {
  try {
    GstRTSPStatusCode refusal = GST_RTSP_STS_INVALID;
    // Challenges are stripped from any 401, before the request is looked at.
    if (gst_rtsp_message_parse_response(response, &refusal, nullptr, nullptr) == GST_RTSP_OK &&
        refusal == GST_RTSP_STS_UNAUTHORIZED)
      DropUnusableChallenges(response);
    GstRTSPMethod method = GST_RTSP_INVALID;
    const gchar* uri = nullptr;
    GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
    // Only successful answers to a parseable request with a URI are read.
    if (gst_rtsp_message_parse_request(request, &method, &uri, nullptr) != GST_RTSP_OK || uri == nullptr ||
        gst_rtsp_message_parse_response(response, &code, nullptr, nullptr) != GST_RTSP_OK ||
        code != GST_RTSP_STS_OK)
      return GST_RTSP_OK;
    if (method == GST_RTSP_DESCRIBE) {
      lastAnswer = CDescribeAnswer{uri, Header(response, GST_RTSP_HDR_CONTENT_BASE),
                                   Header(response, GST_RTSP_HDR_CONTENT_LOCATION)};
    } else if (method == GST_RTSP_SETUP) {
      lastSessionTimeout = SessionTimeout(Header(response, GST_RTSP_HDR_SESSION));
    }
  } catch (...) {
    // No exception crosses into GStreamer's C code, and the answer always goes on with
    // GST_RTSP_OK.
    DebugLog(ELogLevel::Error, "rtsp", "DESCRIBE answer not read: %s", CurrentExceptionText());
  }
  return GST_RTSP_OK;
}
}  // namespace

extern "C" {
struct TavrelAnswerWatch {
  GstElement parent;
};
struct TavrelAnswerWatchClass {
  GstElementClass parent_class;
};
}

// The only hook set; every other interface slot stays empty.
static void tavrel_answer_watch_init_extension(GstRTSPExtensionInterface* iface) { iface->after_send = AfterSend; }

G_DEFINE_TYPE_WITH_CODE(TavrelAnswerWatch, tavrel_answer_watch, GST_TYPE_ELEMENT,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_RTSP_EXTENSION, tavrel_answer_watch_init_extension))

static void tavrel_answer_watch_class_init(TavrelAnswerWatchClass* klass) {
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "RTSP answer watch", "Network/Extension/Protocol",
                                        "Reads the base of DESCRIBE and the session time-out of SETUP answers",
                                        "Tavrel");
}

static void tavrel_answer_watch_init(TavrelAnswerWatch*) {}

bool RegisterAnswerWatch() {
  // The client only loads extensions of at least marginal rank; nothing
  // plugs this element in anywhere else, as it has no pads.
  return gst_element_register(nullptr, "tavrelanswerwatch", GST_RANK_MARGINAL, tavrel_answer_watch_get_type());
}

unsigned TakeSessionTimeout() {
  const unsigned seconds = lastSessionTimeout;
  // Cleared so that a later exchange on the same thread starts from nothing.
  lastSessionTimeout = 0;
  return seconds;
}

bool TakeDescribeAnswer(CDescribeAnswer& answer) {
  if (!lastAnswer) return false;
  answer = std::move(*lastAnswer);
  // Reset so that the same answer is never handed out twice.
  lastAnswer.reset();
  return true;
}
