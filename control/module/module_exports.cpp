// The entry points of the shared library (the four of a COM module, and the
// camera discovery); everything else in it is hidden.
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/module/registration.h"
#include "control/module/tavrel_ipcam.h"
#include "control/module/video_control_factory.h"
#include "http/ws_discovery.h"
#include "platform/debug_log.h"

// extern "C" keeps the names unmangled so a host's dlsym finds them, and default visibility
// exports them from a library whose other symbols are hidden.
#define TAVREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The library's own full path, as the class registration names it.
std::string ModulePath() {
  // dladdr on a function of this library finds the file the library was loaded from. If that
  // fails, the path is empty.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return std::string();
  char resolved[PATH_MAX];
  // realpath turns a relative or symlinked load path into an absolute one. If it fails, the name
  // the loader used is returned unchanged.
  return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}
}  // namespace

TAVREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return GetVideoControlClassObject(clsid, riid, object);
}

TAVREL_EXPORT HRESULT DllCanUnloadNow() { return CanUnloadModule(); }

TAVREL_EXPORT HRESULT DllRegisterServer() {
  CKeyStore store;
  // Register and unregister both work on a key store of their own, made for this one call.
  return CControlRegistrar(store, ModulePath()).Register();
}

TAVREL_EXPORT HRESULT DllUnregisterServer() {
  CKeyStore store;
  return CControlRegistrar(store, ModulePath()).Unregister();
}

TAVREL_EXPORT HRESULT TavrelDiscoverCameras(const char* interfaces, unsigned timeoutMs, unsigned short port,
                                            PFN_TavrelCameraFound found, void* context) {
  // Each argument is checked before any interface is parsed or any probe sent.
  if (found == nullptr) return E_INVALIDARG;
  try {
    CDiscoveryOptions options;
    options.timeoutMs = timeoutMs;
    // A port of 0 keeps the default of CDiscoveryOptions.
    if (port != 0) options.port = port;
    const std::string list = interfaces != nullptr ? interfaces : "";
    for (size_t at = 0; at < list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      const std::string item = list.substr(at, comma - at);
      at = comma + 1;
      if (item.empty()) continue;
      std::string address;
      // One unknown name fails the whole call before any probe is sent.
      if (!InterfaceAddress(item, address)) return E_INVALIDARG;
      options.interfaces.push_back(address);
    }
    std::vector<CDiscoveredCamera> cameras;
    std::string error;
    if (!DiscoverCameras(options, cameras, error)) {
      DebugLog(ELogLevel::Error, "discovery", "%s", error.c_str());
      return E_FAIL;
    }
    for (const CDiscoveredCamera& c : cameras) {
      // deviceUrl is held in a local so the pointer passed in camera stays valid until found
      // returns.
      const std::string deviceUrl = c.DeviceUrl();
      const TavrelDiscoveredCamera camera{c.endpoint.c_str(), c.name.c_str(),    c.hardware.c_str(),
                                          c.location.c_str(), c.address.c_str(), deviceUrl.c_str()};
      found(&camera, context);
    }
    return S_OK;
  } catch (...) {
    DebugLog(ELogLevel::Error, "discovery", "failed: %s", CurrentExceptionText());
    return E_OUTOFMEMORY;
  }
}
