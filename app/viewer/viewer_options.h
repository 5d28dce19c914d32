#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/camera_url.h"

// The viewer's command line.
struct CViewerOptions {
  std::vector<std::string> urls;
  std::vector<std::pair<std::string, std::string>> properties;  // --set NAME=VALUE, in order
  std::vector<std::pair<std::string, std::string>> settings;    // --setting NAME=VALUE, in order
  int width = 640;
  int height = 480;
  unsigned long long parentWindow = 0;
  std::string snapshotPath;
  int snapshotFrames = 5;
  int timeoutSeconds = 20;  // snapshot mode only: give up waiting for pictures
  bool mute = false;  // no sound device is opened
  bool registerModule = false;
  bool unregisterModule = false;
  std::string modulePath;
  bool verbose = false;  // print each control's connection status on every change
  bool grid = false;     // every camera in one window, as tiles of a near-square grid
  bool discover = false;  // list the ONVIF cameras that answer a probe, then exit
  std::vector<std::string> discoverInterfaces;  // addresses or names; empty: every multicast one
  int discoverPort = 3702;
  bool timeoutGiven = false;  // --discover waits 3 s unless --timeout says otherwise
  int seconds = 0;       // > 0: end after this long (without a display too: no window then)
  std::string recordPath;  // record each camera from the start (FILE, or FILE-1, FILE-2 ... for several)
  bool help = false;
};

// False with a message in *error when the command line cannot be used.
bool ParseViewerOptions(int argc, char** argv, CViewerOptions* options, std::string* error);
const char* ViewerUsage();
