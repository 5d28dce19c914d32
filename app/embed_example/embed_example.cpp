// A minimal host: loads the control module, creates the control through its
// class factory, gives it a window and a camera URL, and runs until the
// window is closed.   usage: tavrel-embed-example MODULE.so URL
#include <dlfcn.h>

#include <cstdio>

#include "control/module/tavrel_ipcam.h"
#include "platform/com/bstr.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE.so URL\n", argv[0]);
    return 2;
  }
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

  window->RunMessageLoop();         // until the user closes the window
  window->DestroyControlWindow();   // stops the session
  window->Release();
  control->Release();
  return 0;
}
