/*
 * Serves the VideoControl class object: one function-local static factory, reached through
 * Instance, answers only IUnknown and IClassFactory, creates controls without aggregation and
 * counts server locks through CModuleLock, whose count of zero is the only case in which
 * CanUnloadModule returns S_OK.
 */
#include "control/module/video_control_factory.h"

#include "control/module/guids.h"
#include "control/module/module_lock.h"
#include "control/module/video_control.h"

CVideoControlFactory& CVideoControlFactory::Instance() {
  // Built on first use and kept for the module's life, which is why AddRef and Release return
  // constants instead of counting.
  static CVideoControlFactory factory;
  return factory;
}

HRESULT CVideoControlFactory::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CVideoControlFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // *object is already null here, so the caller is never left holding a stale pointer on refusal.
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateVideoControl(riid, object);
}

HRESULT CVideoControlFactory::LockServer(BOOL lock) {
  if (lock) {
    CModuleLock::Lock();
  } else {
    CModuleLock::Unlock();
  }
  return S_OK;
}

HRESULT GetVideoControlClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Any class other than CLSID_VideoControl is refused before the factory is touched.
  if (clsid != CLSID_VideoControl) return CLASS_E_CLASSNOTAVAILABLE;
  return CVideoControlFactory::Instance().QueryInterface(riid, object);
}

HRESULT CanUnloadModule() { return CModuleLock::Count() == 0 ? S_OK : S_FALSE; }
