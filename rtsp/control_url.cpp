#include "rtsp/control_url.h"

#include "platform/camera_url.h"

namespace {
bool IsAbsolute(const std::string& url) { return !UrlScheme(url).empty(); }
}  // namespace

std::string ControlBase(const CDescribeAnswer& answer) {
  if (!answer.contentBase.empty()) return answer.contentBase;
  // A relative Content-Location would need resolving of its own; no camera
  // is known to send one, so the request URL stands in.
  if (IsAbsolute(answer.contentLocation)) return answer.contentLocation;
  return answer.requestUrl;
}

std::string ResolveControl(const std::string& base, const std::string& control, const std::string& aggregate) {
  if (control.empty() || control == "*") return aggregate;
  if (IsAbsolute(control)) return control;
  if (!base.empty() && base.back() == '/') return base + control;
  return base + "/" + control;
}
