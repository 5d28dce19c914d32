#include "app/viewer/recording_switch.h"

#include <cstdio>

#include "platform/com/bstr.h"

std::string CRecordingSwitch::FileName(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "recording-%Y%m%d-%H%M%S.mkv", &local);
  return name;
}

void CRecordingSwitch::Poll() {
  const bool recording = host_.Recording();
  if (recording == titleSaysRecording_) return;
  titleSaysRecording_ = recording;
  CBstr title(Utf16FromUtf8(recording ? "REC " + title_ : title_));
  host_.Window()->SetWindowTitle(title.Get());
}

void CRecordingSwitch::Toggle() {
  if (host_.Recording()) {
    host_.StopRecording();
    std::printf("recording stopped\n");
  } else {
    const std::string path = FileName(std::time(nullptr));
    const HRESULT hr = host_.StartRecording(path);
    if (SUCCEEDED(hr))
      std::printf("recording to %s\n", path.c_str());
    else
      std::fprintf(stderr, "tavrel-view: cannot record to %s (%s)\n", path.c_str(), HresultText(hr).c_str());
  }
  std::fflush(stdout);
}
