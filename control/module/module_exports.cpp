// The four entry points of the shared library; everything else in it is hidden.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "control/module/registration.h"
#include "control/module/tavrel_ipcam.h"
#include "control/module/video_control_factory.h"

#define TAVREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The library's own full path, as the class registration names it.
std::string ModulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return std::string();
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}
}  // namespace

TAVREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return GetVideoControlClassObject(clsid, riid, object);
}

TAVREL_EXPORT HRESULT DllCanUnloadNow() { return CanUnloadModule(); }

TAVREL_EXPORT HRESULT DllRegisterServer() {
  CKeyStore store;
  return CControlRegistrar(store, ModulePath()).Register();
}

TAVREL_EXPORT HRESULT DllUnregisterServer() {
  CKeyStore store;
  return CControlRegistrar(store, ModulePath()).Unregister();
}
