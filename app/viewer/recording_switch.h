#pragma once
#include <ctime>
#include <string>

#include "app/viewer/control_host.h"

// The viewer's recording key and title for one control: "r" typed into its
// window starts a recording into the current folder or stops the running one;
// the window's title begins with "REC" while a recording runs, however it
// began or ended. The viewer's (the window's) thread.
class CRecordingSwitch {
 public:
  CRecordingSwitch(CControlHost& host, std::string title) : host_(host), title_(std::move(title)) {}

  // On every turn of the viewer's loop: the title follows the recording.
  void Poll();
  // "r": starts or stops a recording.
  void Toggle();

  // "recording-YYYYmmdd-HHMMSS.mkv" for that local time.
  static std::string FileName(std::time_t now);

 private:
  CControlHost& host_;
  const std::string title_;
  bool titleSaysRecording_ = false;
};
