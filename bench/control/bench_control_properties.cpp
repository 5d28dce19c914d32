// What late binding costs a host: the same property put through the vtable,
// through IDispatch by DISPID, and by name (GetIDsOfNames + Invoke with a
// text argument, as the viewer's --set does); and how long creating a control
// takes, with its settings read and repaired under the key store's lock.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "control/module/video_control.h"
#include "platform/com/bstr.h"

namespace {
using Clock = std::chrono::steady_clock;

template <typename F>
double NanosPerCall(int calls, F&& f) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls);
  }
  return best;
}
}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("tavrel-bench-ctl-" + std::to_string(::getpid()));
  const std::string store = (dir / "keystore").string();

  constexpr int kCreates = 50;
  const double createNs = NanosPerCall(kCreates, [&](int) {
    auto* c = new VideoControl(CKeyStore(store));
    c->AddRef();
    c->Release();
  });

  auto* c = new VideoControl(CKeyStore(store));
  c->AddRef();
  constexpr int kCalls = 200000;
  const double vtableNs = NanosPerCall(kCalls, [&](int i) { c->put_SlideX((i & 1) ? 0.25 : 0.75); });

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&v, &named, 1, 1};
  const double byIdNs = NanosPerCall(kCalls, [&](int i) {
    v.dblVal = (i & 1) ? 0.25 : 0.75;
    c->Invoke(DISPID_SLIDEX, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  });

  std::u16string name = u"SlideX";
  OLECHAR* names[] = {name.data()};
  CBstr quarter(u"0.25"), threeQuarters(u"0.75");
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  DISPPARAMS textParams{&text, &named, 1, 1};
  const double byNameNs = NanosPerCall(kCalls, [&](int i) {
    DISPID id = 0;
    c->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    text.bstrVal = (i & 1) ? quarter.Get() : threeQuarters.Get();
    c->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &textParams, nullptr, nullptr, nullptr);
  });
  c->Release();
  std::filesystem::remove_all(dir);

  std::printf("control creation (settings read under the store lock): %8.3f ms\n", createNs / 1e6);
  std::printf("put SlideX through the vtable:                  %8.1f ns\n", vtableNs);
  std::printf("put SlideX through IDispatch by DISPID:         %8.1f ns  (%.1fx the vtable)\n", byIdNs,
              byIdNs / vtableNs);
  std::printf("put SlideX by name with a text argument:        %8.1f ns  (%.1fx the vtable)\n", byNameNs,
              byNameNs / vtableNs);
  return 0;
}
