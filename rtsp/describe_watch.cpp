/*
 * Defines a pad-less GStreamer element type implementing the RTSP extension interface. Its
 * after_send hook stores the request URL and the Content-Base and Content-Location headers of each
 * 200 DESCRIBE answer in a thread-local slot. TakeDescribeAnswer hands that out once and empties
 * it, so only the thread that made the DESCRIBE can read it, and a newer DESCRIBE overwrites an
 * answer not yet taken.
 */
#include "rtsp/describe_watch.h"

#include <gst/gst.h>
#include <gst/rtsp/gstrtspextension.h>
#include <gst/rtsp/gstrtspmessage.h>

#include <optional>

#include "platform/debug_log.h"

namespace {
thread_local std::optional<CDescribeAnswer> lastAnswer;

std::string Header(GstRTSPMessage* message, GstRTSPHeaderField field) {
  gchar* value = nullptr;
  // A missing header or a failed lookup gives an empty string; index 0 takes the header's first
  // occurrence.
  if (gst_rtsp_message_get_header(message, field, &value, 0) != GST_RTSP_OK || value == nullptr) return {};
  return value;
}

// Returns GST_RTSP_OK in every case so the client's own exchange carries on, and exceptions stop
// here because the caller is C code.
GstRTSPResult AfterSend(GstRTSPExtension*, GstRTSPMessage* request, GstRTSPMessage* response) {
  try {
    GstRTSPMethod method = GST_RTSP_INVALID;
    const gchar* uri = nullptr;
    GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
    if (gst_rtsp_message_parse_request(request, &method, &uri, nullptr) != GST_RTSP_OK ||
        method != GST_RTSP_DESCRIBE || uri == nullptr)
      return GST_RTSP_OK;
    // A non-200 answer leaves any earlier stored answer as it was.
    if (gst_rtsp_message_parse_response(response, &code, nullptr, nullptr) != GST_RTSP_OK ||
        code != GST_RTSP_STS_OK)
      return GST_RTSP_OK;
    lastAnswer = CDescribeAnswer{uri, Header(response, GST_RTSP_HDR_CONTENT_BASE),
                                 Header(response, GST_RTSP_HDR_CONTENT_LOCATION)};
  } catch (...) {
    DebugLog(ELogLevel::Error, "rtsp", "DESCRIBE answer not read: %s", CurrentExceptionText());
  }
  return GST_RTSP_OK;
}
}  // namespace

extern "C" {
struct TavrelDescribeWatch {
  GstElement parent;
};
struct TavrelDescribeWatchClass {
  GstElementClass parent_class;
};
}

// after_send is the only hook set in the interface.
static void tavrel_describe_watch_init_extension(GstRTSPExtensionInterface* iface) { iface->after_send = AfterSend; }

G_DEFINE_TYPE_WITH_CODE(TavrelDescribeWatch, tavrel_describe_watch, GST_TYPE_ELEMENT,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_RTSP_EXTENSION, tavrel_describe_watch_init_extension))

static void tavrel_describe_watch_class_init(TavrelDescribeWatchClass* klass) {
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "RTSP DESCRIBE answer watch",
                                        "Network/Extension/Protocol",
                                        "Reads the location headers of DESCRIBE answers", "Tavrel");
}

static void tavrel_describe_watch_init(TavrelDescribeWatch*) {}

bool RegisterDescribeWatch() {
  // The client only loads extensions of at least marginal rank; nothing
  // plugs this element in anywhere else, as it has no pads.
  return gst_element_register(nullptr, "tavreldescribewatch", GST_RANK_MARGINAL, tavrel_describe_watch_get_type());
}

bool TakeDescribeAnswer(CDescribeAnswer& answer) {
  if (!lastAnswer) return false;
  // Moved out and reset, so a second call without a new DESCRIBE returns false.
  answer = std::move(*lastAnswer);
  lastAnswer.reset();
  return true;
}
