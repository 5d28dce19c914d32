// A minimal host: loads the control module, creates the control through its
// class factory, gives it a window and a camera URL, and runs until the
// window is closed.
//   usage: tavrel-embed-example MODULE.so URL [SECONDS]
// With SECONDS it closes by itself after that long and says how many pictures
// it received (exit status 1 when none). It prints the control's events as
// they come: status changes, picture sizes, recordings that stopped.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavrel/bstr.h"
#include "tavrel/tavrel_ipcam.h"

namespace {
// The host's end of the control's events: an IDispatch that answers for the
// event interface. The control calls it on the thread that pumps its
// messages (here main), so it may touch the host's UI freely.
class CEventSink final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__ITavrelVideoControlEvents) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Arguments come last first, as automation passes them.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    const VARIANT* args = params ? params->rgvarg : nullptr;
    if (id == DISPID_STATUSCHANGED && args)
      std::printf("event: status \"%s\"\n", Utf8FromBstr(args[0].bstrVal).c_str());
    else if (id == DISPID_PICTURESIZECHANGED && args)
      std::printf("event: picture size %ldx%ld\n", static_cast<long>(args[1].lVal), static_cast<long>(args[0].lVal));
    else if (id == DISPID_RECORDINGSTOPPED && args)
      std::printf("event: recording stopped \"%s\"\n", Utf8FromBstr(args[0].bstrVal).c_str());
    std::fflush(stdout);
    return S_OK;
  }

 private:
  ~CEventSink() = default;
  std::atomic<ULONG> refs_{1};
};

// Connects the sink to the control's event connection point; 0 on failure.
DWORD AdviseEvents(ITavrelVideoControl* control, IUnknown* sink) {
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  if (SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    if (SUCCEEDED(container->FindConnectionPoint(DIID__ITavrelVideoControlEvents, &point))) {
      point->Advise(sink, &cookie);
      point->Release();
    }
    container->Release();
  }
  return cookie;
}
}  // namespace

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
  CEventSink* sink = new CEventSink;  // one reference, ours
  if (AdviseEvents(control, sink) == 0) std::fprintf(stderr, "the control offers no events\n");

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
  control->Release();  // the last reference: the control lets go of the sink
  sink->Release();
  return status;
}
