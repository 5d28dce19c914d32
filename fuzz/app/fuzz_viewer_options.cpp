// The viewer's command line, which a user or a launcher script writes: the
// option parser and the URL redaction behind every shown URL. Arguments are
// the input split at zero bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/viewer/viewer_options.h"
#include "platform/camera_url.h"

namespace {
// Redacted text keeps no user or password: nothing of the authority before
// its last '@' survives.
void CheckRedacted(const std::string& url) {
  const std::string shown = RedactUrl(url);
  const auto schemeEnd = url.find("//");
  const size_t authority = schemeEnd == std::string::npos ? 0 : schemeEnd + 2;
  if (shown.size() > url.size() || shown.compare(0, authority, url, 0, authority) != 0) std::abort();
  if (shown.find('@', authority) != std::string::npos) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"tavrel-view"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(current);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  CViewerOptions options;
  std::string error;
  if (ParseViewerOptions(static_cast<int>(args.size()), argv.data(), &options, &error)) {
    if (options.width < 16 || options.width > 8192 || options.height < 16 || options.height > 8192) std::abort();
    if (options.snapshotFrames < 0 || options.timeoutSeconds < 1) std::abort();
    if (options.urls.empty() && !options.help && !options.registerModule && !options.unregisterModule &&
        !options.discover) {
      std::abort();
    }
    if (options.discover && !options.urls.empty()) std::abort();
    if (options.discoverPort < 1 || options.discoverPort > 65535) std::abort();
    for (const auto& i : options.discoverInterfaces)
      if (i.empty() || i.find(',') != std::string::npos) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  for (const auto& url : options.urls) CheckRedacted(url);
  for (const auto& a : args) CheckRedacted(a);
  return 0;
}
