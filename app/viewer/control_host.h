#pragma once
#include <string>
#include <vector>

#include "control/module/tavrel_ipcam.h"

// The loaded control module and its entry points.
class CControlModule {
 public:
  CControlModule() = default;
  ~CControlModule();
  CControlModule(const CControlModule&) = delete;
  CControlModule& operator=(const CControlModule&) = delete;

  bool Load(const std::string& path, std::string* error);
  HRESULT Register() const { return register_(); }
  HRESULT Unregister() const { return unregister_(); }
  HRESULT CanUnloadNow() const { return canUnloadNow_(); }
  // A new control, made by the module's class factory.
  HRESULT CreateControl(ITavrelVideoControl** control) const;
  // The module's camera discovery; E_NOTIMPL from a module without it.
  HRESULT DiscoverCameras(const std::string& interfaces, unsigned timeoutMs, unsigned short port,
                          PFN_TavrelCameraFound found, void* context) const;

 private:
  void* handle_ = nullptr;
  PFN_DllGetClassObject getClassObject_ = nullptr;
  PFN_DllCanUnloadNow canUnloadNow_ = nullptr;
  PFN_DllRegisterServer register_ = nullptr;
  PFN_DllUnregisterServer unregister_ = nullptr;
  PFN_TavrelDiscoverCameras discover_ = nullptr;  // null in a module that has none
};

// One control as the viewer uses it: properties by name through IDispatch,
// and its window.
class CControlHost {
 public:
  explicit CControlHost(ITavrelVideoControl* control);
  ~CControlHost();
  CControlHost(const CControlHost&) = delete;
  CControlHost& operator=(const CControlHost&) = delete;

  bool Ready() const { return window_ != nullptr && dispatch_ != nullptr; }
  // Sets a property by name; the text is converted to the property's type by
  // the control. The result is the control's HRESULT.
  HRESULT SetProperty(const std::string& name, const std::string& value);
  HRESULT SetUrl(const std::string& url) { return SetProperty("URL", url); }
  // A text property by name (empty when it cannot be read).
  std::string GetTextProperty(const std::string& name) const;
  std::string Status() const { return GetTextProperty("Status"); }
  // Calls a method by name with one text argument; the control's HRESULT.
  HRESULT CallMethod(const std::string& name, const std::string& argument);

  // Recording what the camera sends (the control's own methods).
  HRESULT StartRecording(const std::string& path);
  void StopRecording() { control_->StopRecording(); }
  bool Recording() const;

  ITavrelControlWindow* Window() const { return window_; }
  long ImagesReceived() const;
  std::vector<std::string> OverlayLines() const;

 private:
  ITavrelVideoControl* control_;
  IDispatch* dispatch_ = nullptr;
  ITavrelControlWindow* window_ = nullptr;
};

std::string HresultText(HRESULT hr);
