#pragma once
#include "platform/com/com_interfaces.h"

// The class object of VideoControl. One static instance per module; its own
// references do not lock the module (LockServer does, as live objects do).
class CVideoControlFactory final : public IClassFactory {
 public:
  static CVideoControlFactory& Instance();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Aggregation is not offered: an outer object gives CLASS_E_NOAGGREGATION.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT LockServer(BOOL lock) override;
};

// What the module's exports do, callable without loading the library.
HRESULT GetVideoControlClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT CanUnloadModule();
