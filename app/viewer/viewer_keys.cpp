#include "app/viewer/viewer_keys.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/debug_log.h"

HRESULT CViewerKeys::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITavrelControlSite) {
    *object = static_cast<ITavrelControlSite*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CViewerKeys::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CViewerKeys::OnKey(LONG character) {
  if (handler_) RunCatching("viewer", "key", [&] { handler_(static_cast<char32_t>(character)); });
  return S_OK;
}

std::string TimestampedFileName(const std::string& prefix, const std::string& extension) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = prefix + "-" + stamp;
  std::string name = base + extension;
  // Two in the same second keep both.
  for (int n = 2; access(name.c_str(), F_OK) == 0 && n < 1000; ++n) name = base + "-" + std::to_string(n) + extension;
  return name;
}
