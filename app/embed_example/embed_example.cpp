// A minimal host: loads the control module, creates the control through its
// class factory, gives it a window and a camera URL, and runs until the
// window is closed.
//   usage: tavrel-embed-example MODULE.so URL [SECONDS]
// With SECONDS it closes by itself after that long and says how many pictures
// it received (exit status 1 when none).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavrel/bstr.h"
#include "tavrel/tavrel_ipcam.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s MODULE.so URL [SECONDS]\n", argv[0]);
    return 2;
  }
  const double seconds = argc == 4 ? std::atof(argv[3]) : 0;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  auto getClassObject = module ? reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject")) : nullptr;
  if (!getClassObject) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }

  IClassFactory* factory = nullptr;
  ITavrelVideoControl* control = nullptr;
  ITavrelControlWindow* window = nullptr;
  if (FAILED(getClassObject(CLSID_VideoControl, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_ITavrelVideoControl, reinterpret_cast<void**>(&control)))) {
    std::fprintf(stderr, "the module could not create the control\n");
    return 1;
  }
  factory->Release();
  control->QueryInterface(IID_ITavrelControlWindow, reinterpret_cast<void**>(&window));

  CBstr title(u"My camera");
  if (FAILED(window->CreateControlWindow(/*parent X11 window, 0 = top level*/ 0, 640, 480, title.Get()))) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  window->ShowControlWindow(TRUE);
  control->put_EnableResize(0);  // unscaled, with zoom and panning
  control->put_Zoom(1.41);
  CBstr url(Utf16FromUtf8(argv[2]));
  if (FAILED(control->put_URL(url.Get()))) std::fprintf(stderr, "the session could not start\n");

  int status = 0;
  if (seconds > 0) {
    // A host with a loop of its own hands the control its events in between.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    BOOL open = TRUE;
    while (open && std::chrono::steady_clock::now() < end) window->PumpMessages(20, &open);
    LONG pictures = 0;
    window->GetImagesReceived(&pictures);
    CBstr what;
    control->get_Status(what.Out());
    std::printf("%ld pictures received, status: %s\n", static_cast<long>(pictures), Utf8FromBstr(what.Get()).c_str());
    status = pictures > 0 ? 0 : 1;
  } else {
    window->RunMessageLoop();  // until the user closes the window
  }
  window->DestroyControlWindow();  // stops the session
  window->Release();
  control->Release();
  return status;
}
