/*
 * Implements a COM viewer control for a live camera session, wiring a session controller, a video
 * view and an event queue together. The constructor reads settings once, then links the
 * controller's status observer and recording callback to the view and the queue. Property calls go
 * to persisted_ (colour, caption, extent), to the view (zoom, slide, fit), or to the controller
 * under its session lock (URL, pin, recording). Whatever other threads notice is posted to
 * eventQueue_, whose wake-up posts to the view. OnPosted and the pump methods then call
 * FireEvents, which drains the queue on the UI thread and invokes each connected sink. IDispatch
 * is answered from a name table built in the constructor, whose lambdas call the typed getters and
 * setters.
 */
#include "control/module/video_control.h"

#include "platform/debug_log.h"

#include "video/video_codec.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "control/view/picture_file.h"
#include "platform/debug_log.h"
#include "platform/tls_fingerprint.h"
#include "video/video.h"

namespace {
// Accepts exactly these three lowercase words; "TCP", an empty string or anything else fails.
bool IsProtocol(std::u16string_view p) { return p == u"auto" || p == u"tcp" || p == u"udp"; }

// A BSTR result from UTF-8 text; E_OUTOFMEMORY when it cannot be had.
HRESULT ReturnText(const std::string& text, BSTR* out) {
  *out = BstrFromUtf8(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// UTF-16 overload: copies text.size() code units, so an empty view still gives a non-null empty
// BSTR; a null result from SysAllocStringLen becomes E_OUTOFMEMORY.
HRESULT ReturnText(std::u16string_view text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The zoom setter takes the logarithm of the factor; keep it finite.
double BoundedZoom(double z) { return std::clamp(z, 1e-300, 1e300); }
}  // namespace

// Members are built in the header's declaration order, so statistics_, view_, eventQueue_ and
// realFactory_ exist before controller_ takes them; a null factory selects realFactory_. The
// queue's wake-up posts to the view, which brings control back to OnPosted on the UI thread.
VideoControl::VideoControl(CKeyStore store, ISessionFactory* factory)
    : view_(this, this),
      eventQueue_([this] { view_.Post(); }),
      realFactory_(static_cast<INewImageCallback*>(this)),
      controller_(factory ? *factory : realFactory_, statistics_, this),
      propertyNotify_(this, IID_IPropertyNotifySink),
      events_(this, DIID__ITavrelVideoControlEvents),
      dispatch_(MakeDispatchTable()) {
  // settings_ is declared after controller_, so it is filled only here; SetSettings must follow
  // before any session starts.
  settings_ = CVideoControlSettings::Read(store);
  // The stored protocol becomes the initial rtpProtocol_; put_RTPProtocol replaces it later.
  rtpProtocol_ = Utf16FromUtf8(settings_.rtpProtocol);
  controller_.SetSettings(settings_.SessionSettings());
  // The view takes the default colour now, since Load may never be called.
  view_.SetBackColor(persisted_.backColor);
  // On the receiver's thread: the view copies the text and repaints; the
  // host hears of it on its own thread.
  controller_.Status().SetObserver([this] {
    RunCatching("control", "status observer", [&] {
      const std::string text = controller_.Status().Text();
      // The second argument is true only when the text equals StatusText::kPlaying exactly.
      view_.SetStatus(text, text == StatusText::kPlaying);
      // The queue gets a function rather than the text, so it can ask CurrentStatus, with its
      // fallback to the store problem, when it needs the value.
      eventQueue_.NoteStatus([this] { return CurrentStatus(); });
    });
  });
  // Recording ends reported by the controller become RecordingStopped events through the queue.
  controller_.SetRecordingStoppedCallback([this](const std::string& reason) { OnRecordingStopped(reason); });
}

VideoControl::~VideoControl() {
  // A host that never destroyed the window (or never had one) still gets a
  // stopped session before the parts it uses go away.
  if (view_.WindowHandle() != 0) view_.DestroyWindow();
  // The session is stopped before members the session uses are destroyed.
  StopSessionLocked();
  // Drops the one reference SetControlSite took.
  if (site_) site_->Release();
}

HRESULT VideoControl::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown, IDispatch and ITavrelVideoControl share one pointer, so IUnknown identity is stable;
  // the private bases are never handed out.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ITavrelVideoControl) {
    *object = static_cast<ITavrelVideoControl*>(this);
  } else if (riid == IID_IPersistStreamInit || riid == IID_IPersist) {
    *object = static_cast<IPersistStreamInit*>(this);
  } else if (riid == IID_IObjectSafety) {
    *object = static_cast<IObjectSafety*>(this);
  } else if (riid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else if (riid == IID_ITavrelControlWindow) {
    *object = static_cast<ITavrelControlWindow*>(this);
  } else {
    return E_NOINTERFACE;
  }
  // The reference returned belongs to the caller.
  AddRef();
  return S_OK;
}

ULONG VideoControl::AddRef() { return ++refs_; }

ULONG VideoControl::Release() {
  // The result is returned from the local copy because after delete this the member no longer
  // exists. refs_ starts at 0, so the first AddRef makes it 1.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// ---- IDispatch

CDispatchTable VideoControl::MakeDispatchTable() {
  // Adapts a BSTR getter to a VARIANT getter: the tag is set to VT_BSTR first, then the getter
  // writes straight into bstrVal.
  const auto text = [](auto getter) {
    return [getter](VARIANT* r) {
      r->vt = VT_BSTR;
      return getter(&r->bstrVal);
    };
  };
  // Same adapter for double getters, writing into dblVal under VT_R8.
  const auto number = [](auto getter) {
    return [getter](VARIANT* r) {
      r->vt = VT_R8;
      return getter(&r->dblVal);
    };
  };
  // Property rows give name, DISPID, type, getter and setter; a null setter makes HWND, Version,
  // Formats, Status and Recording read-only. Method rows list their argument types, and their
  // lambdas index a[0] for the single BSTR.
  return CDispatchTable({
      {"BackColor", DISPID_BACKCOLOR, VT_UI4,
       [this](VARIANT* r) {
         r->vt = VT_UI4;
         return get_BackColor(&r->ulVal);
       },
       [this](const VARIANT& v) { return put_BackColor(v.ulVal); }},
      {"HWND", DISPID_HWND, VT_I4,
       [this](VARIANT* r) {
         r->vt = VT_I4;
         return get_HWND(&r->lVal);
       },
       nullptr},
      {"Caption", DISPID_CAPTION, VT_BSTR, text([this](BSTR* p) { return get_Caption(p); }),
       [this](const VARIANT& v) { return put_Caption(v.bstrVal); }},
      {"URL", DISPID_URL, VT_BSTR, text([this](BSTR* p) { return get_URL(p); }),
       [this](const VARIANT& v) { return put_URL(v.bstrVal); }},
      {"EnableResize", DISPID_ENABLERESIZE, VT_BOOL,
       [this](VARIANT* r) {
         r->vt = VT_BOOL;
         return get_EnableResize(&r->boolVal);
       },
       [this](const VARIANT& v) { return put_EnableResize(v.boolVal); }},
      {"Version", DISPID_VERSION, VT_BSTR, text([this](BSTR* p) { return get_Version(p); }), nullptr},
      {"Formats", DISPID_FORMATS, VT_BSTR, text([this](BSTR* p) { return get_Formats(p); }), nullptr},
      {"RTPProtocol", DISPID_RTPPROTOCOL, VT_BSTR, text([this](BSTR* p) { return get_RTPProtocol(p); }),
       [this](const VARIANT& v) { return put_RTPProtocol(v.bstrVal); }},
      {"Zoom", DISPID_ZOOM, VT_R8, number([this](double* p) { return get_Zoom(p); }),
       [this](const VARIANT& v) { return put_Zoom(v.dblVal); }},
      {"SlideX", DISPID_SLIDEX, VT_R8, number([this](double* p) { return get_SlideX(p); }),
       [this](const VARIANT& v) { return put_SlideX(v.dblVal); }},
      {"SlideY", DISPID_SLIDEY, VT_R8, number([this](double* p) { return get_SlideY(p); }),
       [this](const VARIANT& v) { return put_SlideY(v.dblVal); }},
      {"Status", DISPID_STATUS, VT_BSTR, text([this](BSTR* p) { return get_Status(p); }), nullptr},
      {"CertificateFingerprint", DISPID_CERTIFICATEFINGERPRINT, VT_BSTR,
       text([this](BSTR* p) { return get_CertificateFingerprint(p); }),
       [this](const VARIANT& v) { return put_CertificateFingerprint(v.bstrVal); }},
      {"Recording", DISPID_RECORDING, VT_BOOL,
       [this](VARIANT* r) {
         r->vt = VT_BOOL;
         return get_Recording(&r->boolVal);
       },
       nullptr},
  }, {
      {"Snapshot", DISPID_SNAPSHOT, {VT_BSTR}, [this](const std::vector<VARIANT>& a) { return Snapshot(a[0].bstrVal); }},
      {"StartRecording", DISPID_STARTRECORDING, {VT_BSTR},
       [this](const std::vector<VARIANT>& a) { return StartRecording(a[0].bstrVal); }},
      {"StopRecording", DISPID_STOPRECORDING, {}, [this](const std::vector<VARIANT>&) { return StopRecording(); }},
  });
}

HRESULT VideoControl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // described by the interface description, not by type information at run time
  return S_OK;
}

HRESULT VideoControl::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT VideoControl::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) {
  // riid and lcid are ignored; names resolve only against the table.
  return dispatch_.GetIDsOfNames(names, count, ids);
}

HRESULT VideoControl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                             UINT* argError) {
  // EXCEPINFO is never filled; callers see the HRESULT only.
  return dispatch_.Invoke(id, flags, params, result, argError);
}

// ---- Property notifications

HRESULT VideoControl::FireOnRequestEdit(DISPID id) {
  HRESULT answer = S_OK;
  for (IUnknown* unknown : propertyNotify_.Sinks()) {
    // The first S_FALSE vetoes the edit and later sinks are not asked, but every pointer from
    // Sinks() is still released. Any other return, errors included, counts as agreement.
    if (answer == S_OK && static_cast<IPropertyNotifySink*>(unknown)->OnRequestEdit(id) == S_FALSE) answer = S_FALSE;
    unknown->Release();
  }
  return answer;
}

void VideoControl::FireOnChanged(DISPID id) {
  for (IUnknown* unknown : propertyNotify_.Sinks()) {
    static_cast<IPropertyNotifySink*>(unknown)->OnChanged(id);
    unknown->Release();
  }
}

// ---- ITavrelVideoControl

HRESULT VideoControl::put_BackColor(OLE_COLOR color) {
  // A veto returns S_FALSE with the colour, view and dirty flag unchanged.
  if (FireOnRequestEdit(DISPID_BACKCOLOR) == S_FALSE) return S_FALSE;
  persisted_.backColor = color;
  view_.SetBackColor(color);
  dirty_ = true;
  FireOnChanged(DISPID_BACKCOLOR);
  view_.Invalidate();
  return S_OK;
}

HRESULT VideoControl::get_BackColor(OLE_COLOR* color) {
  if (!color) return E_POINTER;
  *color = persisted_.backColor;
  return S_OK;
}

HRESULT VideoControl::get_HWND(LONG* window) {
  if (!window) return E_POINTER;
  *window = LONG(view_.WindowHandle());
  return S_OK;
}

HRESULT VideoControl::put_Caption(BSTR caption) {
  if (FireOnRequestEdit(DISPID_CAPTION) == S_FALSE) return S_FALSE;
  try {
    // A null BSTR is stored as nullopt, unlike an empty string, so get_Caption can hand back null.
    // The optional is built before assignment, so bad_alloc leaves the old caption.
    persisted_.caption = caption ? std::optional<std::u16string>(BstrView(caption)) : std::nullopt;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The view shows an empty caption for null.
  view_.SetCaption(Utf8FromUtf16(persisted_.caption.value_or(u"")));
  dirty_ = true;
  FireOnChanged(DISPID_CAPTION);
  view_.Invalidate();
  return S_OK;
}

HRESULT VideoControl::get_Caption(BSTR* caption) {
  if (!caption) return E_POINTER;
  *caption = nullptr;
  // No caption: S_OK with a null BSTR.
  if (!persisted_.caption) return S_OK;
  return ReturnText(*persisted_.caption, caption);
}

HRESULT VideoControl::put_URL(BSTR url) {
  // The session lock is held across stop and start, so locked calls such as setting the pin or
  // recording cannot run between them.
  std::lock_guard lk(controller_.SessionLock());
  // Any running session stops first, even when the new URL is the same or then fails to start.
  controller_.StopSession();
  view_.SetSessionActive(false);
  if (!url) return S_OK;
  // The transport is whatever rtpProtocol_ holds now, so put_RTPProtocol must come before put_URL
  // to affect this session.
  const bool started = controller_.StartSession(Utf8FromBstr(url), Utf8FromUtf16(rtpProtocol_));
  // The view's active state follows whether a video channel exists, whatever StartSession
  // returned.
  view_.SetSessionActive(controller_.VideoChannel() != nullptr);
  if (!started) return E_FAIL;
  // url_ changes only after a successful start; a null URL or a failed start keeps the previous
  // text.
  url_.assign(BstrView(url));
  return S_OK;
}

HRESULT VideoControl::get_URL(BSTR* url) {
  if (!url) return E_INVALIDARG;
  return ReturnText(url_, url);
}

HRESULT VideoControl::put_EnableResize(VARIANT_BOOL enable) {
  // Every call also resets the zoom to 1.0; nothing is persisted or notified.
  view_.SetFit(enable == VARIANT_TRUE);
  view_.SetZoomFactor(1.0);
  view_.Invalidate();
  return S_OK;
}

HRESULT VideoControl::get_EnableResize(VARIANT_BOOL* enable) {
  if (!enable) return E_POINTER;
  *enable = view_.Fit() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT VideoControl::get_Version(BSTR* version) {
  if (!version) return E_INVALIDARG;
  return ReturnText(std::string(kVersion), version);
}

HRESULT VideoControl::get_Formats(BSTR* formats) {
  if (!formats) return E_INVALIDARG;
  return ReturnText(FormatsText(), formats);
}

HRESULT VideoControl::get_RTPProtocol(BSTR* protocol) {
  if (!protocol) return E_INVALIDARG;
  return ReturnText(rtpProtocol_, protocol);
}

// An invalid or null value resets the choice to "auto" and returns E_FAIL, so "tcp" followed by
// "TCP" leaves "auto". Only the next put_URL uses it.
HRESULT VideoControl::put_RTPProtocol(BSTR protocol) {
  const std::u16string_view value = BstrView(protocol);
  if (!protocol || !IsProtocol(value)) {
    rtpProtocol_ = u"auto";
    return E_FAIL;
  }
  rtpProtocol_.assign(value);
  return S_OK;
}

HRESULT VideoControl::get_Zoom(double* zoom) {
  if (!zoom) return E_POINTER;
  *zoom = view_.ZoomFactor();
  return S_OK;
}

HRESULT VideoControl::put_Zoom(double zoom) {
  // NaN is refused; other values are clamped, so -5 becomes 1e-300 and +infinity becomes 1e300.
  if (std::isnan(zoom)) return E_INVALIDARG;
  view_.SetZoomFactor(BoundedZoom(zoom));
  view_.Invalidate();
  return S_OK;
}

HRESULT VideoControl::get_SlideX(double* x) {
  if (!x) return E_POINTER;
  *x = view_.SlideX();
  return S_OK;
}

HRESULT VideoControl::put_SlideX(double x) {
  if (std::isnan(x)) return E_INVALIDARG;
  // Clamped to the unit range: 1.7 becomes 1.0, -infinity becomes 0.0.
  view_.SetSlideX(std::clamp(x, 0.0, 1.0));
  view_.Invalidate();
  return S_OK;
}

HRESULT VideoControl::get_SlideY(double* y) {
  if (!y) return E_POINTER;
  *y = view_.SlideY();
  return S_OK;
}

HRESULT VideoControl::put_SlideY(double y) {
  if (std::isnan(y)) return E_INVALIDARG;
  view_.SetSlideY(std::clamp(y, 0.0, 1.0));
  view_.Invalidate();
  return S_OK;
}

std::string VideoControl::CurrentStatus() {
  // With no word from a camera, what the settings store could not do.
  std::string text = controller_.Status().Text();
  // storeProblem may itself be empty, in which case Status is empty.
  return text.empty() ? settings_.storeProblem : text;
}

HRESULT VideoControl::get_Status(BSTR* status) {
  if (!status) return E_POINTER;
  return ReturnText(CurrentStatus(), status);
}

HRESULT VideoControl::get_CertificateFingerprint(BSTR* fingerprint) {
  if (!fingerprint) return E_POINTER;
  return ReturnText(certificateFingerprint_, fingerprint);
}

HRESULT VideoControl::put_CertificateFingerprint(BSTR fingerprint) {
  // Null is treated as empty text; NormalizeFingerprint decides whether that is accepted.
  const std::u16string_view text = fingerprint ? BstrView(fingerprint) : std::u16string_view();
  std::string digits;
  if (!NormalizeFingerprint(Utf8FromUtf16(text), digits)) return E_INVALIDARG;
  std::lock_guard lk(controller_.SessionLock());
  controller_.SetCertificatePin(digits);
  // The host's own spelling is kept for the getter; the controller gets only the normalized
  // digits, and both change under the session lock.
  certificateFingerprint_.assign(text);
  return S_OK;
}

CDecodedImagePtr VideoControl::CurrentPicture() const {
  // video is held for the whole call; only a channel whose dynamic type is CVideo yields a
  // picture.
  if (const auto video = controller_.VideoChannel()) {
    if (const auto* v = dynamic_cast<const CVideo*>(video.get())) return v->FullImage();
  }
  return nullptr;
}

HRESULT VideoControl::Snapshot(BSTR path) {
  const std::string file = path ? Utf8FromBstr(path) : std::string();
  // The file format is chosen from the name alone; a null path becomes an empty name, which must
  // map to Unknown to be refused.
  const EPictureFileKind kind = PictureFileKindOf(file);
  if (kind == EPictureFileKind::Unknown) return E_INVALIDARG;
  const CDecodedImagePtr picture = CurrentPicture();
  if (!picture) return E_FAIL;
  const CDecodedImage& p = *picture;
  // Png selects the PNG encoder; every other known kind goes to JPEG. The picture is written at
  // its own size, unlike SaveSnapshot.
  const std::vector<uint8_t> bytes = kind == EPictureFileKind::Png
                                         ? EncodePicturePng(p.pixels, p.width, p.height, p.pitch)
                                         : EncodePictureJpeg(p.pixels, p.width, p.height, p.pitch);
  // An empty encoding counts as failure and nothing is written.
  return !bytes.empty() && WriteFileWhole(file, bytes) ? S_OK : E_FAIL;
}

HRESULT VideoControl::StartRecording(BSTR path) {
  const std::u16string_view text = path ? BstrView(path) : std::u16string_view();
  // Empty paths are refused before the lock is taken.
  if (text.empty()) return E_INVALIDARG;
  std::lock_guard lk(controller_.SessionLock());
  std::string error;
  if (controller_.StartRecording(Utf8FromUtf16(text), &error)) return S_OK;
  // The controller's error text only reaches the log; the host sees E_FAIL.
  DebugLog(ELogLevel::Error, "control", "StartRecording failed: %s", error.c_str());
  return E_FAIL;
}

HRESULT VideoControl::StopRecording() {
  std::lock_guard lk(controller_.SessionLock());
  controller_.StopRecording();
  return S_OK;
}

HRESULT VideoControl::get_Recording(VARIANT_BOOL* recording) {
  if (!recording) return E_POINTER;
  std::lock_guard lk(controller_.SessionLock());
  *recording = controller_.IsRecording() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---- IObjectSafety

HRESULT VideoControl::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
  if (!supported || !enabled) return E_POINTER;
  // The riid is checked by asking QueryInterface and releasing the result at once.
  void* probe = nullptr;
  if (FAILED(QueryInterface(riid, &probe))) {
    *supported = *enabled = 0;
    return E_NOINTERFACE;
  }
  static_cast<IUnknown*>(probe)->Release();
  *supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
  *enabled = safetyOptions_.load();
  return S_OK;
}

HRESULT VideoControl::SetInterfaceSafetyOptions(REFIID riid, DWORD optionSetMask, DWORD enabledOptions) {
  // Any bit besides INTERFACESAFE_FOR_UNTRUSTED_CALLER fails before the riid is checked.
  if (optionSetMask & ~INTERFACESAFE_FOR_UNTRUSTED_CALLER) return E_FAIL;
  void* probe = nullptr;
  if (FAILED(QueryInterface(riid, &probe))) return E_NOINTERFACE;
  static_cast<IUnknown*>(probe)->Release();
  const DWORD current = safetyOptions_.load();
  // Only masked bits change: mask FOR_UNTRUSTED_CALLER with enabled 0 clears that bit, and mask 0
  // changes nothing.
  safetyOptions_ = (current & ~optionSetMask) | (enabledOptions & optionSetMask);
  return S_OK;
}

// ---- IPersistStreamInit

HRESULT VideoControl::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_VideoControl;
  return S_OK;
}

// S_OK means changed since the last Load, or the last Save with clearDirty.
HRESULT VideoControl::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT VideoControl::Load(IStream* stream) {
  const HRESULT hr = persisted_.Load(stream);
  // On failure the view and dirty_ stay as they were.
  if (FAILED(hr)) return hr;
  // Loaded values reach the view without property notifications.
  view_.SetBackColor(persisted_.backColor);
  view_.SetCaption(Utf8FromUtf16(persisted_.caption.value_or(u"")));
  dirty_ = false;
  view_.Invalidate();
  return S_OK;
}

HRESULT VideoControl::Save(IStream* stream, BOOL clearDirty) {
  const HRESULT hr = persisted_.Save(stream);
  // dirty_ is cleared only when saving succeeded and the caller asked.
  if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
  return hr;
}

HRESULT VideoControl::GetSizeMax(uint64_t* size) {
  if (!size) return E_POINTER;
  *size = persisted_.SavedSize();
  return S_OK;
}

// Nothing to do: the constructor's defaults stand.
HRESULT VideoControl::InitNew() { return S_OK; }

// ---- IConnectionPointContainer

HRESULT VideoControl::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  // Only the two connection points exist; the one returned carries a reference for the caller.
  CConnectionPoint* found = riid == IID_IPropertyNotifySink           ? &propertyNotify_
                            : riid == DIID__ITavrelVideoControlEvents ? &events_
                                                                      : nullptr;
  if (!found) return CONNECT_E_NOCONNECTION;
  found->AddRef();
  *point = found;
  return S_OK;
}

// ---- ITavrelControlWindow

HRESULT VideoControl::CreateControlWindow(uint64_t parent, LONG width, LONG height, BSTR title) {
  if (width <= 0 || height <= 0) return E_INVALIDARG;
  // A second window while one exists is refused.
  if (view_.WindowHandle() != 0) return E_UNEXPECTED;
  return view_.CreateWindow(parent, width, height, Utf8FromBstr(title)) ? S_OK : E_FAIL;
}

HRESULT VideoControl::ShowControlWindow(BOOL show) {
  if (view_.WindowHandle() == 0) return E_UNEXPECTED;
  view_.Show(show != 0);
  return S_OK;
}

HRESULT VideoControl::DestroyControlWindow() {
  // No window: S_FALSE rather than an error.
  if (view_.WindowHandle() == 0) return S_FALSE;
  view_.DestroyWindow();
  return S_OK;
}

HRESULT VideoControl::RunMessageLoop() {
  if (view_.WindowHandle() == 0) return E_UNEXPECTED;
  while (view_.PumpEvents(100)) FireEvents();
  FireEvents();
  return S_OK;
}

HRESULT VideoControl::PumpMessages(LONG waitMs, BOOL* open) {
  if (!open) return E_POINTER;
  // Negative waits become 0. Without a window the call waits on the queue instead and reports the
  // window closed.
  const int wait = std::max<LONG>(waitMs, 0);
  if (view_.WindowHandle() != 0) {
    *open = view_.PumpEvents(wait) ? 1 : 0;
  } else {
    *open = 0;
    eventQueue_.WaitFor(wait);
  }
  // Queued events fire whichever branch ran.
  FireEvents();
  return S_OK;
}

HRESULT VideoControl::QuitMessageLoop() {
  view_.Quit();
  return S_OK;
}

HRESULT VideoControl::SaveSnapshot(BSTR path, LONG width, LONG height) {
  // Needs a non-empty path and a positive size; the view composes the picture at that size.
  if (!path || SysStringLen(path) == 0 || width <= 0 || height <= 0) return E_INVALIDARG;
  return view_.ComposeToFile(Utf8FromBstr(path), width, height) ? S_OK : E_FAIL;
}

HRESULT VideoControl::GetImagesReceived(LONG* count) {
  if (!count) return E_POINTER;
  *count = view_.ImagesReceived();
  return S_OK;
}

HRESULT VideoControl::GetOverlayText(BSTR* text) {
  if (!text) return E_POINTER;
  std::string all;
  // Every line, the last included, ends in a newline.
  for (const auto& line : FormatOverlay(ReadOverlay())) {
    all += line.text;
    all += '\n';
  }
  return ReturnText(all, text);
}

HRESULT VideoControl::GetExtent(LONG* cx, LONG* cy) {
  if (!cx || !cy) return E_POINTER;
  *cx = LONG(persisted_.cx);
  *cy = LONG(persisted_.cy);
  return S_OK;
}

HRESULT VideoControl::SetExtent(LONG cx, LONG cy) {
  // Zero is allowed; the extent only marks the control dirty, without notifications.
  if (cx < 0 || cy < 0) return E_INVALIDARG;
  persisted_.cx = uint32_t(cx);
  persisted_.cy = uint32_t(cy);
  dirty_ = true;
  return S_OK;
}

HRESULT VideoControl::SetControlSite(ITavrelControlSite* site) {
  // The new site is AddRef'd before the old one is released, so passing the current site again
  // never drops it to zero.
  if (site) site->AddRef();
  if (site_) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT VideoControl::SetWindowTitle(BSTR title) {
  // Null title becomes an empty title.
  view_.SetTitle(title ? Utf8FromBstr(title) : std::string());
  return S_OK;
}

// ---- Session and view

void VideoControl::StopSessionLocked() {
  // Takes the session lock itself; the destructor and OnDestroyWindow use it.
  std::lock_guard lk(controller_.SessionLock());
  controller_.StopSession();
  view_.SetSessionActive(false);
}

COverlayInput VideoControl::ReadOverlay() const {
  COverlayInput in;
  in.showStatistics = settings_.showStatistics;
  in.protocolLabel = controller_.ProtocolLabel();
  in.skipPFrames = int32_t(settings_.skipPFrames);
  in.maxFrames = settings_.maxFrames;
  // Video fields are filled only when a channel exists, and the picture size only for a CVideo.
  if (const auto video = controller_.VideoChannel()) {
    in.hasVideoChannel = true;
    in.videoCodec = video->Codec();
    in.videoShowsSkip = VideoCodecOf(in.videoCodec).overlayShowsSkip;
    in.videoFill = video->Fill();
    if (const auto* v = dynamic_cast<const CVideo*>(video.get())) {
      in.width = v->Width();
      in.height = v->Height();
    }
  }
  if (const auto audio = controller_.AudioChannel()) {
    in.hasAudioChannel = true;
    // The codec's name without its parameters ("l16;rate=8000" shows as "l16").
    const std::string codec = audio->Codec();
    // Without ';', find returns npos and substr keeps the whole name.
    in.audioCodec = codec.substr(0, codec.find(';'));
    in.audioFill = audio->Fill();
  }
  // Statistics are read last, after the channel fields.
  in.stats = statistics_.Read();
  return in;
}

void VideoControl::OnShowWindow(bool shown) {
  if (shown) {
    // Reset without notifications: the host did not ask for it.
    persisted_.caption = Utf16FromUtf8(kShownCaption);
    view_.SetCaption(kShownCaption);
  } else {
    // Hiding stops the session; url_ keeps its text.
    put_URL(nullptr);
  }
}

void VideoControl::OnDestroyWindow() { StopSessionLocked(); }

void VideoControl::OnPosted() { FireEvents(); }

void VideoControl::OnKey(char32_t c) {
  if (!site_) return;
  ITavrelControlSite* site = site_;
  site->AddRef();  // the host may replace its site from inside
  // The key goes to the site as a LONG; with no site it is dropped.
  RunCatching("control", "site key", [&] { site->OnKey(LONG(c)); });
  site->Release();
}

void VideoControl::OnRecordingStopped(const std::string& reason) {
  // Empty reason when the stop was asked for; the host hears it only when FireEvents next runs.
  eventQueue_.Post({CControlEvent::EKind::RecordingStopped, reason});
}

void VideoControl::FireEvents() {
  // A sink that pumps messages inside its handler must not overtake the
  // events still to come of this batch: the outer call fires them all.
  if (firingEvents_) return;
  firingEvents_ = true;
  // Batches are taken until one is empty, so events posted while a batch fires are delivered by
  // this same call.
  for (std::vector<CControlEvent> batch; !(batch = eventQueue_.Take()).empty();) FireBatch(batch);
  firingEvents_ = false;
}

void VideoControl::FireBatch(const std::vector<CControlEvent>& batch) {
  for (const CControlEvent& e : batch) {
    // DISPPARAMS lists arguments last first.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    DISPID id = DISPID_STATUSCHANGED;
    UINT count = 1;
    switch (e.kind) {
      case CControlEvent::EKind::StatusChanged:
      case CControlEvent::EKind::RecordingStopped:
        id = e.kind == CControlEvent::EKind::StatusChanged ? DISPID_STATUSCHANGED : DISPID_RECORDINGSTOPPED;
        args[0].vt = VT_BSTR;
        args[0].bstrVal = BstrFromUtf8(e.text);
        // If the BSTR cannot be made, no sink gets the event; nothing is left to clear, since
        // bstrVal is null and args[1] is empty.
        if (!args[0].bstrVal) continue;
        break;
      case CControlEvent::EKind::PictureSizeChanged:
        id = DISPID_PICTURESIZECHANGED;
        // height goes in args[0] and width in args[1], so sinks see (width, height).
        count = 2;
        // Last argument first.
        args[0].vt = args[1].vt = VT_I4;
        args[0].lVal = e.height;
        args[1].lVal = e.width;
        break;
    }
    for (IUnknown* sink : events_.Sinks()) {
      DISPPARAMS params{args, nullptr, count, 0};
      RunCatching("control", "event sink", [&] {
        // Sink results are ignored, and every sink is released afterwards.
        static_cast<IDispatch*>(sink)->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      });
      sink->Release();
    }
    // The BSTR is freed only after every sink has had it.
    VariantClear(&args[0]);
    VariantClear(&args[1]);
  }
}

void VideoControl::ResetImage() {
  // The queue forgets the last noted picture size before the view drops its picture.
  eventQueue_.ForgetPictureSize();
  view_.ResetImage();
}

void VideoControl::OnNewImage(CDecodedImagePtr image) {
  // A null image is not noted but still reaches the view.
  if (image) eventQueue_.NotePictureSize(image->PictureWidth(), image->PictureHeight());
  view_.OnNewImage(std::move(image));
}

CDrawnSize VideoControl::DrawnSize() const { return view_.DrawnSize(); }

void VideoControl::InvalidateWindow() { view_.Invalidate(); }

HRESULT CreateVideoControl(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  VideoControl* control = nullptr;
  try {
    // Default store and real factory; refs_ is 0.
    control = new VideoControl();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  // refs_ becomes 1, QueryInterface adds the caller's reference, and Release drops ours. If
  // QueryInterface fails, the count goes from 1 to 0 and the object is deleted.
  control->AddRef();
  const HRESULT hr = control->QueryInterface(riid, object);
  control->Release();
  return hr;
}
