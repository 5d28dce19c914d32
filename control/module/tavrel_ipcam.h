#pragma once
// The control's interfaces as a host compiles against them (see
// tavrel_ipcam.idl for the description they follow).
#include "control/module/guids.h"
#include "platform/com/com_interfaces.h"

inline constexpr DISPID DISPID_BACKCOLOR = -501;
inline constexpr DISPID DISPID_HWND = -515;
inline constexpr DISPID DISPID_CAPTION = -518;
inline constexpr DISPID DISPID_URL = 1;
inline constexpr DISPID DISPID_ENABLERESIZE = 2;
inline constexpr DISPID DISPID_VERSION = 5;
inline constexpr DISPID DISPID_FORMATS = 6;
inline constexpr DISPID DISPID_RTPPROTOCOL = 7;
inline constexpr DISPID DISPID_ZOOM = 8;
inline constexpr DISPID DISPID_SLIDEX = 9;
inline constexpr DISPID DISPID_SLIDEY = 10;
inline constexpr DISPID DISPID_STATUS = 11;
inline constexpr DISPID DISPID_CERTIFICATEFINGERPRINT = 12;
inline constexpr DISPID DISPID_SNAPSHOT = 13;
inline constexpr DISPID DISPID_STARTRECORDING = 14;
inline constexpr DISPID DISPID_STOPRECORDING = 15;
inline constexpr DISPID DISPID_RECORDING = 16;

// The events' DISPIDs in _ITavrelVideoControlEvents (DIID__ITavrelVideoControlEvents).
// A host's sink is an IDispatch that answers QueryInterface for that DIID;
// Invoke gets DISPATCH_METHOD with the arguments in reverse order, as
// automation passes them. Every event comes on the control's thread (the
// one that drives its window: RunMessageLoop or PumpMessages), never on a
// worker.
inline constexpr DISPID DISPID_STATUSCHANGED = 1;        // StatusChanged(BSTR text): the new Status text
inline constexpr DISPID DISPID_PICTURESIZECHANGED = 2;   // PictureSizeChanged(long width, long height)
inline constexpr DISPID DISPID_RECORDINGSTOPPED = 3;     // RecordingStopped(BSTR reason): empty when asked for

// The automation interface (dual: also reachable by name through IDispatch).
struct ITavrelVideoControl : IDispatch {
  virtual HRESULT put_BackColor(OLE_COLOR color) = 0;
  virtual HRESULT get_BackColor(OLE_COLOR* color) = 0;
  virtual HRESULT get_HWND(LONG* window) = 0;
  virtual HRESULT put_Caption(BSTR caption) = 0;
  virtual HRESULT get_Caption(BSTR* caption) = 0;
  virtual HRESULT put_URL(BSTR url) = 0;
  virtual HRESULT get_URL(BSTR* url) = 0;
  virtual HRESULT put_EnableResize(VARIANT_BOOL enable) = 0;
  virtual HRESULT get_EnableResize(VARIANT_BOOL* enable) = 0;
  virtual HRESULT get_Version(BSTR* version) = 0;
  virtual HRESULT get_Formats(BSTR* formats) = 0;
  virtual HRESULT get_RTPProtocol(BSTR* protocol) = 0;
  virtual HRESULT put_RTPProtocol(BSTR protocol) = 0;
  virtual HRESULT get_Zoom(double* zoom) = 0;
  virtual HRESULT put_Zoom(double zoom) = 0;
  virtual HRESULT get_SlideX(double* x) = 0;
  virtual HRESULT put_SlideX(double x) = 0;
  virtual HRESULT get_SlideY(double* y) = 0;
  virtual HRESULT put_SlideY(double y) = 0;
  // Read-only: why the control shows what it shows, as a short text
  // ("connecting", "playing", "401 Unauthorized, retrying in 4 s"); empty
  // without a session. Never holds the URL's credentials. Added after the
  // members above, so their slots and DISPIDs stay as they were.
  virtual HRESULT get_Status(BSTR* status) = 0;
  // The SHA-256 fingerprint of the one TLS certificate to accept from an
  // "rtsps://" or "https://" camera (64 hex digits; colons, blanks and
  // letter case ignored; empty: only certificates the system trusts for
  // the camera's host name). E_INVALIDARG for any other text. Takes effect
  // at the next URL.
  virtual HRESULT get_CertificateFingerprint(BSTR* fingerprint) = 0;
  virtual HRESULT put_CertificateFingerprint(BSTR fingerprint) = 0;
  // Writes the newest whole picture at the camera's own resolution (no
  // overlay, not the window's composition) as PNG or JPEG, by the name's
  // extension (.png, .jpg, .jpeg; anything else E_INVALIDARG). E_FAIL
  // before the first picture or when the file cannot be written; the file
  // is written whole or not at all.
  virtual HRESULT Snapshot(BSTR path) = 0;
  // Records what the camera sends, without re-encoding, into path (UTF-16;
  // Matroska, or fragmented MP4 for ".mp4"), from the newest key frame
  // already received. E_INVALIDARG for an empty path; E_FAIL without a
  // session, while recording, or when the file cannot be created. The
  // recording ends at StopRecording, with the session (URL change, window
  // destroyed), or by itself on a write error or a disk too slow.
  virtual HRESULT StartRecording(BSTR path) = 0;
  // Writes what is queued and ends the file; S_OK also when not recording.
  virtual HRESULT StopRecording() = 0;
  // Read-only: VARIANT_TRUE while a recording runs.
  virtual HRESULT get_Recording(VARIANT_BOOL* recording) = 0;

 protected:
  ~ITavrelVideoControl() = default;
};

// The host's side of a control's window, told what the control leaves to
// its host (as a container hears of the keys a control does not use). Called
// on the window's thread.
struct ITavrelControlSite : IUnknown {
  // A character typed in the control's window that the control does not use
  // itself (it zooms with "+" and "-"), as a Unicode code point.
  virtual HRESULT OnKey(LONG character) = 0;

 protected:
  ~ITavrelControlSite() = default;
};

// What a host here needs of the control's window, in place of the OLE
// embedding protocol: create it (as a child of a host's X11 window, or top
// level), show, hide, destroy, and drive its events. Everything but
// QuitMessageLoop runs on the thread that created the window.
struct ITavrelControlWindow : IUnknown {
  // parent: X11 window id, 0 for a top-level window. E_FAIL without a display.
  virtual HRESULT CreateControlWindow(uint64_t parent, LONG width, LONG height, BSTR title) = 0;
  virtual HRESULT ShowControlWindow(BOOL show) = 0;
  // Stops the session, then destroys the window. S_FALSE when there was none.
  virtual HRESULT DestroyControlWindow() = 0;
  // Until the window is closed or QuitMessageLoop is called.
  virtual HRESULT RunMessageLoop() = 0;
  // Handles pending events, waiting up to waitMs for the first; *open turns
  // false once the window was closed.
  // Also fires the control's pending events; without a window it only does
  // that (waiting up to waitMs for one) and says *open false.
  virtual HRESULT PumpMessages(LONG waitMs, BOOL* open) = 0;
  virtual HRESULT QuitMessageLoop() = 0;  // any thread
  // Composes the current picture without any display and writes it as PNG
  // (or BMP for a ".bmp" name).
  virtual HRESULT SaveSnapshot(BSTR path, LONG width, LONG height) = 0;
  virtual HRESULT GetImagesReceived(LONG* count) = 0;  // any thread
  // The statistics overlay as shown now, one line per line; empty when off.
  virtual HRESULT GetOverlayText(BSTR* text) = 0;
  // The persisted size in HIMETRIC units (0.01 mm).
  virtual HRESULT GetExtent(LONG* cx, LONG* cy) = 0;
  virtual HRESULT SetExtent(LONG cx, LONG cy) = 0;
  // The host's site (null: none); the control holds a reference until the
  // next call or its end.
  virtual HRESULT SetControlSite(ITavrelControlSite* site) = 0;
  // The top-level window's title (a window inside a host's has none to show).
  virtual HRESULT SetWindowTitle(BSTR title) = 0;

 protected:
  ~ITavrelControlWindow() = default;
};

// A camera that answered the module's ONVIF discovery probe (WS-Discovery).
// Texts are UTF-8, never null ("" when the camera gave none), and valid
// during the callback only.
struct TavrelDiscoveredCamera {
  const char* endpoint;   // its endpoint reference, e.g. "urn:uuid:..."
  const char* name;       // from its scopes
  const char* hardware;   // from its scopes
  const char* location;   // from its scopes
  const char* address;    // the IPv4 address its answer came from
  const char* deviceUrl;  // its device service URL ("http://.../onvif/device_service")
};

// The module's exports, as a host resolves them with dlsym.
extern "C" {
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();

using PFN_TavrelCameraFound = void (*)(const TavrelDiscoveredCamera* camera, void* context);
// "TavrelDiscoverCameras": probes for ONVIF cameras on the interfaces named in
// `interfaces` (IPv4 addresses or interface names, separated by commas; null
// or "" for every interface that is up and multicast-capable) and waits
// timeoutMs for their answers; port is the WS-Discovery port (0 for 3702).
// Then calls found once per camera, on the calling thread. S_OK also when no
// camera answered; E_INVALIDARG for an unknown interface or a null callback;
// E_FAIL when no probe could be sent.
using PFN_TavrelDiscoverCameras = HRESULT (*)(const char* interfaces, unsigned timeoutMs, unsigned short port,
                                              PFN_TavrelCameraFound found, void* context);
}
