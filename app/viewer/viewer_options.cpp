#include "app/viewer/viewer_options.h"

#include <charconv>
#include <cstring>

namespace {
bool ParseInt(const std::string& text, long long min, long long max, long long* out) {
  long long v = 0;
  const char* end = text.data() + text.size();
  int base = 10;
  const char* begin = text.data();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    begin += 2;
  }
  auto [p, ec] = std::from_chars(begin, end, v, base);
  if (ec != std::errc() || p != end || v < min || v > max) return false;
  *out = v;
  return true;
}
}  // namespace

const char* ViewerUsage() {
  return "usage: tavrel-view [options] URL [URL...]\n"
         "       tavrel-view --register | --unregister\n"
         "       tavrel-view --discover [--discover-interface ADDR]... [--timeout SEC]\n"
         "Shows the live picture of each camera URL in a window of its own (--grid: all in one).\n"
         "  --set NAME=VALUE   set a control property by name before the URL (repeatable):\n"
         "                     EnableResize=0|1, Zoom=FACTOR, SlideX=0..1, SlideY=0..1,\n"
         "                     RTPProtocol=auto|tcp|udp, BackColor=0xBBGGRR, Caption=TEXT,\n"
         "                     CertificateFingerprint=SHA-256 (the one TLS certificate to accept)\n"
         "  --setting NAME=VALUE  store a setting of the control before it is created (kept for\n"
         "                     later runs): ShowStatistics=0|1, RtpProtocol, SkipPFrames, MaxFrames,\n"
         "                     ImageBufferSize, FrameBufferSize, DumpFileBase, DumpMode, ...\n"
         "  --size WxH         window size (default 640x480)\n"
         "  --parent XID       embed into this X11 window instead of a top-level window\n"
         "  --grid             one window (--size) for all cameras, tiled in a near-square grid\n"
         "                     that follows the window's size; each tile zooms and pans on its\n"
         "                     own. Not with --parent or --snapshot (snapshots stay per camera)\n"
         "  --snapshot FILE    no window: write the composed picture (PNG, or BMP for .bmp)\n"
         "                     after --frames pictures, print the statistics lines, exit\n"
         "  --frames N         pictures to wait for in snapshot mode (default 5)\n"
         "  --timeout SEC      longest wait in snapshot mode (default 20)\n"
         "  --seconds N        end after N seconds; without a display the cameras then run\n"
         "                     without a window (for --verbose, or to run a camera headless)\n"
         "  --record FILE      record each camera from the start, without re-encoding (Matroska,\n"
         "                     or fragmented MP4 for .mp4; FILE-1, FILE-2 ... for several cameras);\n"
         "                     in a window, \"r\" starts and stops recording-YYYYmmdd-HHMMSS.mkv\n"
         "  --mute             play no sound (no sound device is opened)\n"
         "  --register         register the control module, then exit unless URLs follow\n"
         "  --unregister       remove the module's registration, then exit unless URLs follow\n"
         "  --module PATH      the control module to load (default: next to this program,\n"
         "                     else in the library folder it was installed with)\n"
         "  --verbose          print each camera's connection status whenever it changes\n"
         "  --discover         list the ONVIF cameras on the network, one a line (name, hardware,\n"
         "                     address, device service URL, tab-separated), and exit; they\n"
         "                     play as onvif://USER:PASSWORD@ADDRESS[:PORT][/PROFILE]\n"
         "  --discover-interface ADDR  probe on this interface (an IPv4 address or a name;\n"
         "                     repeatable); default: every interface that is up and multicast-capable\n"
         "  --discover-port N  the WS-Discovery port (default 3702)\n"
         "  --timeout SEC      with --discover: how long to wait for answers (default 3)\n"
         "  --help             this text\n"
         "Keys in a window (with --grid: in the tile under the pointer):\n"
         "  s                  write the camera's picture to snapshot-YYYYmmdd-HHMMSS.png here\n"
         "  + -                zoom in and out (with --set EnableResize=0)\n";
}

bool ParseViewerOptions(int argc, char** argv, CViewerOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    long long n = 0;
    if (arg == "--help" || arg == "-h") {
      o->help = true;
    } else if (arg == "--set") {
      const char* v = value("--set");
      if (!v) return false;
      const char* eq = std::strchr(v, '=');
      if (!eq || eq == v) {
        *error = "--set wants NAME=VALUE, got '" + std::string(v) + "'";
        return false;
      }
      o->properties.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (arg == "--setting") {
      const char* v = value("--setting");
      if (!v) return false;
      const char* eq = std::strchr(v, '=');
      if (!eq || eq == v) {
        *error = "--setting wants NAME=VALUE, got '" + std::string(v) + "'";
        return false;
      }
      o->settings.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (arg == "--size") {
      const char* v = value("--size");
      if (!v) return false;
      const std::string s = v;
      const auto x = s.find('x');
      long long w = 0, h = 0;
      if (x == std::string::npos || !ParseInt(s.substr(0, x), 16, 8192, &w) ||
          !ParseInt(s.substr(x + 1), 16, 8192, &h)) {
        *error = "--size wants WxH between 16 and 8192, got '" + s + "'";
        return false;
      }
      o->width = static_cast<int>(w);
      o->height = static_cast<int>(h);
    } else if (arg == "--parent") {
      const char* v = value("--parent");
      if (!v) return false;
      if (!ParseInt(v, 1, 0x7fffffffffffffffLL, &n)) {
        *error = "--parent wants an X11 window id";
        return false;
      }
      o->parentWindow = static_cast<unsigned long long>(n);
    } else if (arg == "--snapshot") {
      const char* v = value("--snapshot");
      if (!v) return false;
      o->snapshotPath = v;
    } else if (arg == "--frames") {
      const char* v = value("--frames");
      if (!v) return false;
      if (!ParseInt(v, 0, 100000, &n)) {
        *error = "--frames wants a count";
        return false;
      }
      o->snapshotFrames = static_cast<int>(n);
    } else if (arg == "--timeout") {
      const char* v = value("--timeout");
      if (!v) return false;
      if (!ParseInt(v, 1, 86400, &n)) {
        *error = "--timeout wants seconds";
        return false;
      }
      o->timeoutSeconds = static_cast<int>(n);
      o->timeoutGiven = true;
    } else if (arg == "--discover") {
      o->discover = true;
    } else if (arg == "--discover-interface") {
      const char* v = value("--discover-interface");
      if (!v) return false;
      if (*v == '\0' || std::strchr(v, ',') != nullptr) {
        *error = "--discover-interface wants one interface address or name";
        return false;
      }
      o->discoverInterfaces.emplace_back(v);
    } else if (arg == "--discover-port") {
      const char* v = value("--discover-port");
      if (!v) return false;
      if (!ParseInt(v, 1, 65535, &n)) {
        *error = "--discover-port wants a port number";
        return false;
      }
      o->discoverPort = static_cast<int>(n);
    } else if (arg == "--seconds") {
      const char* v = value("--seconds");
      if (!v) return false;
      if (!ParseInt(v, 1, 86400 * 366, &n)) {
        *error = "--seconds wants a number of seconds, 1 or more";
        return false;
      }
      o->seconds = static_cast<int>(n);
    } else if (arg == "--record") {
      const char* v = value("--record");
      if (!v) return false;
      o->recordPath = v;
    } else if (arg == "--grid") {
      o->grid = true;
    } else if (arg == "--mute") {
      o->mute = true;
    } else if (arg == "--register") {
      o->registerModule = true;
    } else if (arg == "--unregister") {
      o->unregisterModule = true;
    } else if (arg == "--verbose" || arg == "-v") {
      o->verbose = true;
    } else if (arg == "--module") {
      const char* v = value("--module");
      if (!v) return false;
      o->modulePath = v;
    } else if (arg.starts_with("--")) {
      *error = "unknown option " + arg;
      return false;
    } else {
      o->urls.push_back(arg);
    }
  }
  if (o->discover && !o->urls.empty()) {
    *error = "--discover lists cameras and plays none: leave out the URLs";
    return false;
  }
  if (!o->discover && (!o->discoverInterfaces.empty() || o->discoverPort != 3702)) {
    *error = "--discover-interface and --discover-port go with --discover";
    return false;
  }
  if (!o->help && o->urls.empty() && !o->registerModule && !o->unregisterModule && !o->discover) {
    *error = "no camera URL given";
    return false;
  }
  if (o->grid && o->parentWindow) {
    *error = "--grid opens a window of its own and cannot go into --parent";
    return false;
  }
  if (o->grid && !o->snapshotPath.empty()) {
    *error = "--grid shows a window; --snapshot writes each camera's picture to a file of its own (leave out --grid)";
    return false;
  }
  if (o->seconds > 0 && !o->snapshotPath.empty()) {
    *error = "--snapshot ends by itself after --frames pictures or --timeout seconds; leave out --seconds";
    return false;
  }
  return true;
}
