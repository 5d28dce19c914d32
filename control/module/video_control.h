#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "control/module/control_event_queue.h"
#include "control/module/control_session_factory.h"
#include "control/module/module_lock.h"
#include "control/module/persisted_properties.h"
#include "control/module/tavrel_ipcam.h"
#include "control/module/video_control_settings.h"
#include "tavrel_version.h"
#include "control/view/video_view.h"
#include "platform/com/bstr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch_table.h"
#include "platform/keystore/key_store.h"
#include "session/session_controller.h"
#include "stats/stream_statistics.h"

// The live viewer control: reads its settings once, owns the session (URL,
// transport, channels, receiver) and the view, and answers its automation
// properties, persistence, scripting safety and property notifications,
// and fires its events. Property calls, window events and events to the host
// belong to one thread (the host's UI thread); only the fallback timer, the
// receivers and the video worker come from others, and what they notice for
// the host goes through the event queue.
class VideoControl final : public ITavrelVideoControl,
                           public IObjectSafety,
                           public IPersistStreamInit,
                           public IConnectionPointContainer,
                           public ITavrelControlWindow,
                           private IOverlaySource,
                           private IViewEvents,
                           private ISessionView,
                           private INewImageCallback {
 public:
  static constexpr const char* kVersion = kTavrelVersion;
  // H265 comes last: hosts that split the text keep their positions.
  static constexpr const char* kShownCaption = "Video Control";

  // Settings come from `store`. `factory` replaces the real session parts
  // (null: the real ones). Starts with a reference count of 0.
  explicit VideoControl(CKeyStore store = CKeyStore(), ISessionFactory* factory = nullptr);
  VideoControl(const VideoControl&) = delete;
  VideoControl& operator=(const VideoControl&) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override;

  // ITavrelVideoControl
  HRESULT put_BackColor(OLE_COLOR color) override;
  HRESULT get_BackColor(OLE_COLOR* color) override;
  HRESULT get_HWND(LONG* window) override;
  HRESULT put_Caption(BSTR caption) override;
  HRESULT get_Caption(BSTR* caption) override;
  HRESULT put_URL(BSTR url) override;
  HRESULT get_URL(BSTR* url) override;
  HRESULT put_EnableResize(VARIANT_BOOL enable) override;
  HRESULT get_EnableResize(VARIANT_BOOL* enable) override;
  HRESULT get_Version(BSTR* version) override;
  HRESULT get_Formats(BSTR* formats) override;
  HRESULT get_RTPProtocol(BSTR* protocol) override;
  HRESULT put_RTPProtocol(BSTR protocol) override;
  HRESULT get_Zoom(double* zoom) override;
  HRESULT put_Zoom(double zoom) override;
  HRESULT get_SlideX(double* x) override;
  HRESULT put_SlideX(double x) override;
  HRESULT get_SlideY(double* y) override;
  HRESULT put_SlideY(double y) override;
  HRESULT get_Status(BSTR* status) override;
  HRESULT get_CertificateFingerprint(BSTR* fingerprint) override;
  HRESULT put_CertificateFingerprint(BSTR fingerprint) override;
  HRESULT Snapshot(BSTR path) override;
  HRESULT StartRecording(BSTR path) override;
  HRESULT StopRecording() override;
  HRESULT get_Recording(VARIANT_BOOL* recording) override;

  // IObjectSafety
  HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
  HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD optionSetMask, DWORD enabledOptions) override;

  // IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(uint64_t* size) override;
  HRESULT InitNew() override;

  // IConnectionPointContainer
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // ITavrelControlWindow
  HRESULT CreateControlWindow(uint64_t parent, LONG width, LONG height, BSTR title) override;
  HRESULT ShowControlWindow(BOOL show) override;
  HRESULT DestroyControlWindow() override;
  HRESULT RunMessageLoop() override;
  HRESULT PumpMessages(LONG waitMs, BOOL* open) override;
  HRESULT QuitMessageLoop() override;
  HRESULT SaveSnapshot(BSTR path, LONG width, LONG height) override;
  HRESULT GetImagesReceived(LONG* count) override;
  HRESULT GetOverlayText(BSTR* text) override;
  HRESULT GetExtent(LONG* cx, LONG* cy) override;
  HRESULT SetExtent(LONG cx, LONG cy) override;
  HRESULT SetControlSite(ITavrelControlSite* site) override;
  HRESULT SetWindowTitle(BSTR title) override;

  // For the host program and tests (not part of the automation interface).
  const CVideoControlSettings& Settings() const { return settings_; }
  COverlayInput ReadOverlay() const override;
  // The newest whole picture of the session at the camera's resolution (what
  // Snapshot writes); null before the first. Any thread.
  CDecodedImagePtr CurrentPicture() const;
  // Pictures that reached the window; any thread.
  int32_t PicturesPainted() const { return view_.PicturesPainted(); }
  // The view's (INewImageCallback, video worker or any thread): pictures are
  // decoded for the size the window draws them at.
  CDrawnSize DrawnSize() const override;
  // Safe from any thread: both are published under the controller's small lock.
  bool SessionRunning() const { return !controller_.ProtocolLabel().empty() || controller_.VideoChannel() != nullptr; }

  // Window events (the view calls them on the UI thread).
  void OnShowWindow(bool shown) override;
  void OnDestroyWindow() override;
  void OnPosted() override;
  void OnKey(char32_t c) override;

  // Any thread: a recording ended (reason empty when it was asked for). The
  // host hears of it through RecordingStopped on the control's thread.
  void OnRecordingStopped(const std::string& reason);

 private:
  ~VideoControl();

  // ISessionView
  void ResetImage() override;
  void InvalidateWindow() override;
  // INewImageCallback (video worker): notes the size, then hands the picture to the view.
  void OnNewImage(CDecodedImagePtr image) override;

  std::string CurrentStatus();  // what Status says; any thread
  void FireEvents();  // UI thread
  void FireBatch(const std::vector<CControlEvent>& batch);

  HRESULT FireOnRequestEdit(DISPID id);
  void FireOnChanged(DISPID id);
  void StopSessionLocked();
  CDispatchTable MakeDispatchTable();

  CModuleLockHolder moduleLock_;  // first in, last out
  std::atomic<ULONG> refs_{0};
  std::atomic<DWORD> safetyOptions_{0};
  CPersistedProperties persisted_;  // extent, back colour, caption
  bool dirty_ = false;
  bool firingEvents_ = false;  // UI thread

  CStreamStatistics statistics_;
  CVideoView view_;
  CControlEventQueue eventQueue_;  // outlives the session, whose threads post to it
  CControlSessionFactory realFactory_;
  CStreamSessionController controller_;  // after everything a session uses

  std::u16string url_;
  std::u16string rtpProtocol_;
  std::u16string certificateFingerprint_;  // as the host wrote it
  CVideoControlSettings settings_;

  ITavrelControlSite* site_ = nullptr;  // UI thread; one reference held
  CConnectionPoint propertyNotify_;
  CConnectionPoint events_;
  CDispatchTable dispatch_;
};

// Creates a control and asks it for riid. The store is the user's (or the
// one named by the environment).
HRESULT CreateVideoControl(REFIID riid, void** object);
