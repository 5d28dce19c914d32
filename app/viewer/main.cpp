// tavrel-view: shows camera URLs through the control module, as a host would.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer/control_host.h"
#include "app/viewer/control_settings_writer.h"
#include "app/viewer/viewer_keys.h"
#include "app/viewer/recording_switch.h"
#include "app/viewer/viewer_options.h"
#include "platform/com/bstr.h"
#include "platform/window/grid_window.h"

namespace {
volatile sig_atomic_t g_stopRequested = 0;

void OnSignal(int) { g_stopRequested = 1; }

// Next to the viewer in a build folder; in the library folder beside bin/
// once installed.
std::string DefaultModulePath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return TAVREL_MODULE_NAME;
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  const std::string beside = dir + TAVREL_MODULE_NAME;
  const std::string installed = dir + TAVREL_MODULE_FROM_BINDIR "/" TAVREL_MODULE_NAME;
  return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

std::string SnapshotPathFor(const std::string& path, size_t index, size_t count) {
  if (count == 1) return path;
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  const std::string suffix = "-" + std::to_string(index + 1);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// With --verbose: prints each control's status when it differs from the one
// printed last (looked at on every turn of the viewer's loop).
class CStatusPrinter {
 public:
  CStatusPrinter(const CViewerOptions& options, const std::vector<std::unique_ptr<CControlHost>>& hosts)
      : options_(options), hosts_(hosts), last_(hosts.size()) {}
  void Poll() {
    if (!options_.verbose) return;
    for (size_t i = 0; i < hosts_.size(); ++i) {
      std::string status = hosts_[i]->Status();
      if (status == last_[i]) continue;
      last_[i] = std::move(status);
      std::printf("%s: %s\n", RedactUrl(options_.urls[i]).c_str(), last_[i].empty() ? "stopped" : last_[i].c_str());
      std::fflush(stdout);
    }
  }

 private:
  const CViewerOptions& options_;
  const std::vector<std::unique_ptr<CControlHost>>& hosts_;
  std::vector<std::string> last_;
};

// --discover: one line per camera, tab-separated: name, hardware, address,
// device service URL ("-" for what a camera did not say).
int RunDiscovery(const CViewerOptions& options, const CControlModule& module) {
  std::string interfaces;
  for (const std::string& i : options.discoverInterfaces) interfaces += (interfaces.empty() ? "" : ",") + i;
  const int seconds = options.timeoutGiven ? options.timeoutSeconds : 3;
  int found = 0;
  struct CPrinter {
    int* found;
    static void Print(const TavrelDiscoveredCamera* c, void* self) {
      const auto field = [](const char* text) { return *text != '\0' ? text : "-"; };
      std::printf("%s\t%s\t%s\t%s\n", field(c->name), field(c->hardware), field(c->address), field(c->deviceUrl));
      ++*static_cast<CPrinter*>(self)->found;
    }
  } printer{&found};
  const HRESULT hr = module.DiscoverCameras(interfaces, static_cast<unsigned>(seconds) * 1000,
                                            static_cast<unsigned short>(options.discoverPort), &CPrinter::Print,
                                            &printer);
  std::fflush(stdout);
  if (hr == E_INVALIDARG) {
    std::fprintf(stderr, "tavrel-view: --discover-interface names no interface of this machine\n");
    return 2;
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "tavrel-view: no discovery probe could be sent (%s)\n", HresultText(hr).c_str());
    return 1;
  }
  if (found == 0) std::fprintf(stderr, "tavrel-view: no camera answered within %d s\n", seconds);
  return 0;
}

// The end of a run with --seconds (never without).
class CDeadline {
 public:
  explicit CDeadline(int seconds)
      : end_(seconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(seconds)
                         : std::chrono::steady_clock::time_point::max()) {}
  bool Passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// "s" in a control's window: that camera's picture, at its own size; "r":
// starts or stops recording that camera.
void OnViewerKey(CControlHost& host, CRecordingSwitch& recording, const std::string& url, char32_t key) {
  if (key == U'r' || key == U'R') {
    recording.Toggle();
    return;
  }
  if (key != U's' && key != U'S') return;
  const std::string path = TimestampedFileName("snapshot", ".png");
  const HRESULT hr = host.CallMethod("Snapshot", path);
  if (SUCCEEDED(hr))
    std::printf("snapshot of %s written to %s\n", RedactUrl(url).c_str(), path.c_str());
  else
    std::fprintf(stderr, "tavrel-view: no snapshot of %s (%s)\n", RedactUrl(url).c_str(),
                 hr == E_FAIL ? "no picture yet, or the file cannot be written" : HresultText(hr).c_str());
  std::fflush(stdout);
}

// No display and --seconds: the sessions run without windows until the end,
// then each camera's count of pictures is printed.
int RunHeadless(const CViewerOptions& options, std::vector<std::unique_ptr<CControlHost>>& hosts) {
  CStatusPrinter printer(options, hosts);
  const CDeadline deadline(options.seconds);
  while (!g_stopRequested && !deadline.Passed()) {
    printer.Poll();
    // Without a window this fires the control's events; 20 ms as a window's loop.
    BOOL open = FALSE;
    hosts.front()->Window()->PumpMessages(20, &open);
    for (size_t i = 1; i < hosts.size(); ++i) hosts[i]->Window()->PumpMessages(0, &open);
  }
  printer.Poll();
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string why = hosts[i]->Status();
    std::printf("%s: %ld pictures (%s)\n", RedactUrl(options.urls[i]).c_str(), hosts[i]->ImagesReceived(),
                why.empty() ? "stopped" : why.c_str());
  }
  std::fflush(stdout);
  return 0;
}

int RunSnapshots(const CViewerOptions& options, std::vector<std::unique_ptr<CControlHost>>& hosts) {
  CStatusPrinter printer(options, hosts);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  auto enough = [&] {
    for (const auto& h : hosts)
      if (h->ImagesReceived() < options.snapshotFrames) return false;
    return true;
  };
  while (!enough() && !g_stopRequested && std::chrono::steady_clock::now() < deadline) {
    printer.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  printer.Poll();

  int status = 0;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string path = SnapshotPathFor(options.snapshotPath, i, hosts.size());
    const long images = hosts[i]->ImagesReceived();
    CBstr widePath(Utf16FromUtf8(path));
    const HRESULT hr = hosts[i]->Window()->SaveSnapshot(widePath.Get(), options.width, options.height);
    for (const auto& line : hosts[i]->OverlayLines()) std::printf("%s\n", line.c_str());
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrel-view: cannot write %s (%s)\n", path.c_str(), HresultText(hr).c_str());
      status = 1;
      continue;
    }
    std::printf("snapshot of %s after %ld pictures written to %s\n", RedactUrl(options.urls[i]).c_str(), images,
                path.c_str());
    if (images < options.snapshotFrames) {
      const std::string why = hosts[i]->Status();
      std::fprintf(stderr, "tavrel-view: only %ld of %d pictures arrived from %s (%s)\n", images,
                   options.snapshotFrames, RedactUrl(options.urls[i]).c_str(), why.empty() ? "no status" : why.c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}

std::string WindowTitle(const std::string& url) { return "Tavrel viewer - " + RedactUrl(url); }

int RunWindows(const CViewerOptions& options, std::vector<std::unique_ptr<CControlHost>>& hosts,
               std::vector<std::unique_ptr<CRecordingSwitch>>& recording) {
  CStatusPrinter printer(options, hosts);
  const CDeadline deadline(options.seconds);
  std::vector<bool> open(hosts.size(), true);
  size_t openCount = hosts.size();
  while (openCount > 0 && !g_stopRequested && !deadline.Passed()) {
    printer.Poll();
    for (size_t i = 0; i < recording.size(); ++i)
      if (open[i]) recording[i]->Poll();
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (!open[i]) continue;
      BOOL stillOpen = TRUE;
      hosts[i]->Window()->PumpMessages(openCount == 1 ? 50 : 10, &stillOpen);
      if (!stillOpen) {
        open[i] = false;
        --openCount;
      }
    }
  }
  return 0;
}

// The camera wall: the grid window's events, then every control's. One
// wait serves all controls, since they share the thread's event queue.
int RunGrid(const CViewerOptions& options, std::vector<std::unique_ptr<CControlHost>>& hosts, CGridWindow& grid,
            std::vector<std::unique_ptr<CRecordingSwitch>>& recording) {
  CStatusPrinter printer(options, hosts);
  const CDeadline deadline(options.seconds);
  std::vector<bool> open(hosts.size(), true);
  while (!g_stopRequested && !deadline.Passed() && grid.PumpEvents()) {
    printer.Poll();
    for (size_t i = 0; i < recording.size(); ++i)
      if (open[i]) recording[i]->Poll();
    bool waited = false;
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (!open[i]) continue;
      BOOL stillOpen = TRUE;
      hosts[i]->Window()->PumpMessages(waited ? 0 : 10, &stillOpen);
      waited = true;
      open[i] = stillOpen != FALSE;
    }
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  CViewerOptions options;
  std::string error;
  if (!ParseViewerOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "tavrel-view: %s\n%s", error.c_str(), ViewerUsage());
    return 2;
  }
  if (options.help) {
    std::printf("%s", ViewerUsage());
    return 0;
  }

  // Read by the module whenever a control starts a session.
  if (options.mute) setenv("TAVREL_MUTE", "1", 1);

  CControlModule module;
  if (!module.Load(options.modulePath.empty() ? DefaultModulePath() : options.modulePath, &error)) {
    std::fprintf(stderr, "tavrel-view: %s\n", error.c_str());
    return 1;
  }
  if (options.unregisterModule || options.registerModule) {
    const HRESULT hr = options.registerModule ? module.Register() : module.Unregister();
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrel-view: %s failed (%s)\n", options.registerModule ? "registration" : "unregistration",
                   HresultText(hr).c_str());
      return 1;
    }
    std::printf("%s\n", options.registerModule ? "control registered" : "control unregistered");
    if (options.urls.empty() && !options.discover) return 0;
  }
  if (options.discover) return RunDiscovery(options, module);

  for (const auto& [name, value] : options.settings) {
    if (!WriteControlSetting(name, value, &error)) {
      std::fprintf(stderr, "tavrel-view: %s\n", error.c_str());
      return 2;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const bool snapshot = !options.snapshotPath.empty();
  // With --seconds a run without a display goes on without windows.
  bool headless = false;
  CGridWindow grid;
  if (options.grid && !grid.Create(static_cast<int>(options.urls.size()), options.width, options.height,
                                   "Tavrel viewer - " + std::to_string(options.urls.size()) + " cameras")) {
    if (options.seconds == 0) {
      std::fprintf(stderr, "tavrel-view: no display available to open a window (is DISPLAY set?)\n");
      return 2;
    }
    headless = true;
  }
  // Outlives the hosts, whose key sites point at these.
  std::vector<std::unique_ptr<CRecordingSwitch>> recording;
  std::vector<std::unique_ptr<CControlHost>> hosts;
  int status = 0;
  for (const std::string& url : options.urls) {
    ITavrelVideoControl* control = nullptr;
    HRESULT hr = module.CreateControl(&control);
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrel-view: the module could not create a control (%s)\n", HresultText(hr).c_str());
      status = 1;
      break;
    }
    auto host = std::make_unique<CControlHost>(control);
    if (!host->Ready()) {
      std::fprintf(stderr, "tavrel-view: the control lacks its window or dispatch interface\n");
      status = 1;
      break;
    }
    for (const auto& [name, value] : options.properties) {
      hr = host->SetProperty(name, value);
      if (FAILED(hr))
        // The value is not echoed: it may be a URL with credentials.
        std::fprintf(stderr, "tavrel-view: --set %s: %s\n", name.c_str(), HresultText(hr).c_str());
    }
    if (!snapshot && !headless) {
      CBstr title(Utf16FromUtf8(WindowTitle(url)));
      uint64_t parent = options.parentWindow;
      int width = options.width, height = options.height;
      if (options.grid) {
        parent = grid.Tile(hosts.size());
        grid.TileSize(hosts.size(), &width, &height);
      }
      hr = host->Window()->CreateControlWindow(parent, width, height, title.Get());
      if (FAILED(hr) && options.seconds > 0 && hosts.empty() && !options.grid) {
        headless = true;
      } else if (FAILED(hr)) {
        std::fprintf(stderr,
                     "tavrel-view: no display available to open a window (is DISPLAY set?); "
                     "use --snapshot FILE.png to run without one\n");
        status = 2;
        break;
      }
      if (!headless) {
        host->Window()->ShowControlWindow(TRUE);
        recording.push_back(std::make_unique<CRecordingSwitch>(*host, WindowTitle(url)));
        CViewerKeys* keys = new CViewerKeys([h = host.get(), r = recording.back().get(), url](char32_t key) {
          OnViewerKey(*h, *r, url, key);
        });
        host->Window()->SetControlSite(keys);
        keys->Release();
      }
    }
    hr = host->SetUrl(url);
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrel-view: cannot start %s (%s)\n", RedactUrl(url).c_str(), HresultText(hr).c_str());
      status = 1;
    } else if (!options.recordPath.empty()) {
      const std::string path = SnapshotPathFor(options.recordPath, hosts.size(), options.urls.size());
      hr = host->StartRecording(path);
      if (FAILED(hr)) {
        std::fprintf(stderr, "tavrel-view: cannot record to %s (%s)\n", path.c_str(), HresultText(hr).c_str());
        status = 1;
      }
    }
    hosts.push_back(std::move(host));
  }

  if (status == 0 && !hosts.empty())
    status = snapshot   ? RunSnapshots(options, hosts)
             : headless ? RunHeadless(options, hosts)
             : options.grid ? RunGrid(options, hosts, grid, recording)
                            : RunWindows(options, hosts, recording);

  // The destroy path stops each session before the control goes; the
  // controls' windows go before the tiles that hold them.
  for (auto& host : hosts) {
    host->Window()->SetControlSite(nullptr);  // the site refers to the host
    host->Window()->DestroyControlWindow();
  }
  hosts.clear();
  grid.Destroy();
  return status;
}

// D-Bus, which SDL's window layer loads, keeps a buffer until the process
// ends; it is no leak of ours.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
