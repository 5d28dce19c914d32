/*
 * Loads the control module and drives a control through its COM-style interfaces. CControlModule
 * opens the library with dlopen, resolves its exported entry points and makes controls through the
 * class factory. CControlHost adopts one control reference and queries the IDispatch and window
 * interfaces from it. Properties and methods are then set, called and read by name through
 * IDispatch, each with a single BSTR value. HresultText turns the results into readable text.
 */
#include "app/viewer/control_host.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/com/bstr.h"

// The module stays loaded until the process ends: the libraries it carries
// (SDL, the X and D-Bus clients) keep process-wide state that an unload
// would strand.
CControlModule::~CControlModule() = default;

bool CControlModule::Load(const std::string& path, std::string* error) {
  // RTLD_LOCAL keeps the module's symbols out of the global namespace, so its bundled libraries
  // cannot satisfy other lookups.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    *error = "cannot load the control module " + path + (why ? std::string(": ") + why : std::string());
    return false;
  }
  getClassObject_ = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle_, "DllGetClassObject"));
  canUnloadNow_ = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle_, "DllCanUnloadNow"));
  register_ = reinterpret_cast<PFN_DllRegisterServer>(dlsym(handle_, "DllRegisterServer"));
  unregister_ = reinterpret_cast<PFN_DllUnregisterServer>(dlsym(handle_, "DllUnregisterServer"));
  // Camera discovery is optional: a null entry point here does not fail Load, and DiscoverCameras
  // then answers E_NOTIMPL.
  discover_ = reinterpret_cast<PFN_TavrelDiscoverCameras>(dlsym(handle_, "TavrelDiscoverCameras"));
  if (!getClassObject_ || !canUnloadNow_ || !register_ || !unregister_) {
    *error = path + " is not a control module (an entry point is missing)";
    return false;
  }
  return true;
}

HRESULT CControlModule::CreateControl(ITavrelVideoControl** control) const {
  IClassFactory* factory = nullptr;
  // The factory reference is released on both paths. On success the control's reference passes to
  // the caller.
  HRESULT hr = getClassObject_(CLSID_VideoControl, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_ITavrelVideoControl, reinterpret_cast<void**>(control));
  factory->Release();
  return hr;
}

HRESULT CControlModule::DiscoverCameras(const std::string& interfaces, unsigned timeoutMs, unsigned short port,
                                        PFN_TavrelCameraFound found, void* context) const {
  if (discover_ == nullptr) return E_NOTIMPL;
  return discover_(interfaces.c_str(), timeoutMs, port, found, context);
}

// Adopts the caller's reference without AddRef, and the destructor releases it. Either query may
// fail and leave its pointer null, which the destructor checks. The other methods use dispatch_
// and window_ without a check.
CControlHost::CControlHost(ITavrelVideoControl* control) : control_(control) {
  control_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch_));
  control_->QueryInterface(IID_ITavrelControlWindow, reinterpret_cast<void**>(&window_));
}

CControlHost::~CControlHost() {
  if (window_) window_->Release();
  if (dispatch_) dispatch_->Release();
  control_->Release();
}

HRESULT CControlHost::SetProperty(const std::string& name, const std::string& value) {
  std::u16string wideName = Utf16FromUtf8(name);
  OLECHAR* names[] = {wideName.data()};
  DISPID id = DISPID_UNKNOWN;
  // The name is resolved to a DISPID first; an unknown name returns its failure, such as
  // DISP_E_UNKNOWNNAME, without invoking.
  HRESULT hr = dispatch_->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id);
  if (FAILED(hr)) return hr;

  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = BstrFromUtf8(value);
  if (!arg.bstrVal) return E_OUTOFMEMORY;
  // A property put must name its argument DISPID_PROPERTYPUT, which is why cNamedArgs is 1.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  UINT argError = 0;
  hr = dispatch_->Invoke(id, IID_IDispatch, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, &argError);
  // Frees the BSTR made above, whatever Invoke returned.
  VariantClear(&arg);
  return hr;
}

HRESULT CControlHost::CallMethod(const std::string& name, const std::string& argument) {
  std::u16string wideName = Utf16FromUtf8(name);
  OLECHAR* names[] = {wideName.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = dispatch_->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = BstrFromUtf8(argument);
  if (!arg.bstrVal) return E_OUTOFMEMORY;
  // Methods take the one argument positionally, with no named arguments.
  DISPPARAMS params{&arg, nullptr, 1, 0};
  UINT argError = 0;
  hr = dispatch_->Invoke(id, IID_IDispatch, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError);
  VariantClear(&arg);
  return hr;
}

std::string CControlHost::GetTextProperty(const std::string& name) const {
  std::u16string wideName = Utf16FromUtf8(name);
  OLECHAR* names[] = {wideName.data()};
  DISPID id = DISPID_UNKNOWN;
  // An unknown name, a failed get or a result that is not text all give an empty string. So an
  // empty result cannot tell absence from an empty value.
  if (FAILED(dispatch_->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id))) return std::string();
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  UINT argError = 0;
  std::string text;
  if (SUCCEEDED(dispatch_->Invoke(id, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, &argError)) &&
      result.vt == VT_BSTR)
    text = Utf8FromBstr(result.bstrVal);
  // Frees whatever the get returned, text or not.
  VariantClear(&result);
  return text;
}

HRESULT CControlHost::StartRecording(const std::string& path) {
  CBstr text(Utf16FromUtf8(path));
  return control_->StartRecording(text.Get());
}

bool CControlHost::Recording() const {
  VARIANT_BOOL on = VARIANT_FALSE;
  // Only VARIANT_TRUE (-1) counts as recording; a failed call reads as not recording.
  return SUCCEEDED(control_->get_Recording(&on)) && on == VARIANT_TRUE;
}

long CControlHost::ImagesReceived() const {
  LONG count = 0;
  // On failure count keeps 0, so failing and receiving nothing look alike.
  window_->GetImagesReceived(&count);
  return count;
}

std::vector<std::string> CControlHost::OverlayLines() const {
  CBstr text;
  std::vector<std::string> lines;
  if (FAILED(window_->GetOverlayText(text.Out()))) return lines;
  const std::string all = Utf8FromBstr(text.Get());
  size_t start = 0;
  // Splits on '\n'. "a\n\nb" gives "a", "" and "b", a trailing newline adds no empty last line,
  // and empty text gives no lines.
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string HresultText(HRESULT hr) {
  switch (hr) {
    case E_FAIL: return "E_FAIL";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_POINTER: return "E_POINTER";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
    case DISP_E_UNKNOWNNAME: return "unknown property name";
    case DISP_E_TYPEMISMATCH: return "value has the wrong type";
    case DISP_E_OVERFLOW: return "value out of range";
    default: break;
  }
  char buf[32];
  // A code outside the list prints as eight upper-case hex digits; E_NOTIMPL, for example, prints
  // as 0x80004001.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}
