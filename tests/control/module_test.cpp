// Loads the module as a host does (dlopen, the exports, the class factory)
// and checks registration, the factory and late binding.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "app/camera/test_camera.h"
#include "control/module/registration.h"
#include "control/module/tavrel_ipcam.h"
#include "platform/com/bstr.h"
#include "platform/keystore/key_store.h"
#include "tests/view/xvfb_display.h"
#include "tavrel_version.h"

// The module's windows bring SDL's D-Bus connection, whose memory libdbus
// keeps until the process ends. The module's own suppression is hidden
// inside it; LeakSanitizer asks the program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {
// Loads the module with dlopen for each test and looks up its four exports. Its key store is
// pointed at a directory of the test's own.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name includes the test name, so tests in one process never share a store.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrel-mod-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    path_ = (dir_ / "keystore").string();
    ::setenv(CKeyStore::kPathVariable, path_.c_str(), 1);
    // RTLD_NOW makes a missing symbol fail here, at load. RTLD_LOCAL keeps the module's symbols
    // out of the global scope, as a host would load it.
    handle_ = ::dlopen(TAVREL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    getClassObject_ = reinterpret_cast<PFN_DllGetClassObject>(::dlsym(handle_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<PFN_DllCanUnloadNow>(::dlsym(handle_, "DllCanUnloadNow"));
    register_ = reinterpret_cast<PFN_DllRegisterServer>(::dlsym(handle_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<PFN_DllUnregisterServer>(::dlsym(handle_, "DllUnregisterServer"));
    ASSERT_TRUE(getClassObject_ && canUnloadNow_ && register_ && unregister_);
  }
  void TearDown() override {
    // A test may already have closed the handle and set it to null.
    if (handle_) ::dlclose(handle_);
    ::unsetenv(CKeyStore::kPathVariable);
    std::filesystem::remove_all(dir_);
  }
  // Returns the control's class factory, or null if the module refuses. The caller releases it.
  IClassFactory* Factory() {
    void* f = nullptr;
    EXPECT_EQ(getClassObject_(CLSID_VideoControl, IID_IClassFactory, &f), S_OK);
    return static_cast<IClassFactory*>(f);
  }

  std::filesystem::path dir_;
  std::string path_;
  void* handle_ = nullptr;
  PFN_DllGetClassObject getClassObject_ = nullptr;
  PFN_DllCanUnloadNow canUnloadNow_ = nullptr;
  PFN_DllRegisterServer register_ = nullptr;
  PFN_DllUnregisterServer unregister_ = nullptr;
};

TEST_F(ModuleTest, OnlyTheFourEntryPointsAreVisible) {
  // CreateVideoControl must not be reachable, neither by its plain name nor by its C++ mangled
  // name.
  EXPECT_EQ(::dlsym(handle_, "CreateVideoControl"), nullptr);
  EXPECT_EQ(::dlsym(handle_, "_Z18CreateVideoControlRK4GUIDPPv"), nullptr);
}

// The store as a sorted list of "key | name | value" lines.
std::set<std::string> Lines(const CKeyTree& tree) {
  // Each key path gives one line and each value gives a "path | name | value" line, with numbers
  // written in decimal. An empty name shows as two spaces between the bars. A set ignores order,
  // so two trees can be compared as sets and a difference taken.
  std::set<std::string> out;
  for (const auto& key : tree.Keys()) {
    out.insert(key.path);
    for (const auto& v : key.values)
      out.insert(key.path + " | " + v.name + " | " +
                 (v.type == EKeyValueType::String ? v.text : std::to_string(v.number)));
  }
  return out;
}

TEST_F(ModuleTest, RegistrationWritesExactlyTheClassAndTypeLibraryEntries) {
  // A control has run before: its settings keys exist and must survive.
  {
    // Creating and releasing one control leaves the control's own settings in the store, so the
    // test can see that registration leaves them alone.
    IClassFactory* f = Factory();
    void* c = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, &c), S_OK);
    static_cast<IUnknown*>(c)->Release();
  }
  const CKeyTree before = CKeyStore(path_).Load();
  ASSERT_EQ(register_(), S_OK);
  const CKeyTree after = CKeyStore(path_).Load();

  // Registration must write the module's resolved path, with no links left in it.
  const std::string module = std::filesystem::canonical(TAVREL_MODULE_PATH).string();
  const std::string clsid = "{ACF4A66C-0B22-435D-AE4A-C1E71E4BCC9A}";
  const std::string cls = "CLSID\\" + clsid;
  const std::string libid = "{9035330C-9055-40B3-BCF8-09A5D2EF2409}";
  const std::string itf = "Interface\\{52EE5AC1-CD17-4C76-B384-ACF9046E43AA}";
  const std::string evt = "Interface\\{32FA3355-8807-4181-B8AF-5C2DB2C2E9C6}";
  const std::string auto_ps = "{00020424-0000-0000-C000-000000000046}";
  const std::string disp_ps = "{00020420-0000-0000-C000-000000000046}";
  // Each line registration must add: the versioned and the version-independent ProgIDs, the class
  // entry, the type library, and the control's two interfaces.
  const std::set<std::string> expected = {
      "TavrelIPCam1.VideoControl.2 |  | VideoControl Object",
      "TavrelIPCam1.VideoControl.2\\CLSID",
      "TavrelIPCam1.VideoControl.2\\CLSID |  | " + clsid,
      "TavrelIPCam1.VideoControl",
      "TavrelIPCam1.VideoControl |  | VideoControl Object",
      "TavrelIPCam1.VideoControl\\CLSID",
      "TavrelIPCam1.VideoControl\\CLSID |  | " + clsid,
      "TavrelIPCam1.VideoControl\\CurVer",
      "TavrelIPCam1.VideoControl\\CurVer |  | TavrelIPCam1.VideoControl.2",
      "CLSID",
      cls,
      cls + " |  | VideoControl Object",
      cls + " | AppID | {A0B6D41E-8D20-450B-834A-2D1B8C1FE03A}",
      cls + "\\ProgID",
      cls + "\\ProgID |  | TavrelIPCam1.VideoControl.2",
      cls + "\\VersionIndependentProgID",
      cls + "\\VersionIndependentProgID |  | TavrelIPCam1.VideoControl",
      cls + "\\InprocServer32",
      cls + "\\InprocServer32 |  | " + module,
      cls + "\\InprocServer32 | ThreadingModel | apartment",
      cls + "\\Control",
      cls + "\\ToolboxBitmap32",
      cls + "\\ToolboxBitmap32 |  | " + module + ", 1",
      cls + "\\MiscStatus",
      cls + "\\MiscStatus |  | 0",
      cls + "\\MiscStatus\\1",
      cls + "\\MiscStatus\\1 |  | 131473",
      cls + "\\TypeLib",
      cls + "\\TypeLib |  | " + libid,
      cls + "\\Version",
      cls + "\\Version |  | 1.0",
      "TypeLib",
      "TypeLib\\" + libid,
      "TypeLib\\" + libid + "\\1.2",
      "TypeLib\\" + libid + "\\1.2 |  | TavrelIPCam 1.2 Type Library",
      "TypeLib\\" + libid + "\\1.2\\0",
      "TypeLib\\" + libid + "\\1.2\\0\\linux64",
      "TypeLib\\" + libid + "\\1.2\\0\\linux64 |  | " + module,
      "TypeLib\\" + libid + "\\1.2\\FLAGS",
      "TypeLib\\" + libid + "\\1.2\\FLAGS |  | 0",
      "TypeLib\\" + libid + "\\1.2\\HELPDIR",
      "TypeLib\\" + libid + "\\1.2\\HELPDIR |  | " + std::filesystem::path(module).parent_path().string(),
      "Interface",
      itf,
      itf + " |  | ITavrelVideoControl",
      itf + "\\ProxyStubClsid",
      itf + "\\ProxyStubClsid |  | " + auto_ps,
      itf + "\\ProxyStubClsid32",
      itf + "\\ProxyStubClsid32 |  | " + auto_ps,
      itf + "\\TypeLib",
      itf + "\\TypeLib |  | " + libid,
      itf + "\\TypeLib | Version | 1.2",
      evt,
      evt + " |  | _ITavrelVideoControlEvents",
      evt + "\\ProxyStubClsid",
      evt + "\\ProxyStubClsid |  | " + disp_ps,
      evt + "\\ProxyStubClsid32",
      evt + "\\ProxyStubClsid32 |  | " + disp_ps,
      evt + "\\TypeLib",
      evt + "\\TypeLib |  | " + libid,
      evt + "\\TypeLib | Version | 1.2",
  };
  std::set<std::string> added;
  const auto old = Lines(before);
  // The lines registration added must be exactly the expected set, and every line that was there
  // before must remain.
  for (const auto& l : Lines(after))
    if (!old.count(l)) added.insert(l);
  EXPECT_EQ(added, expected);
  for (const auto& l : old) EXPECT_TRUE(Lines(after).count(l)) << "registration removed " << l;

  // A second registration must leave the store exactly as the first left it.
  ASSERT_EQ(register_(), S_OK) << "registering twice changes nothing";
  EXPECT_EQ(CKeyStore(path_).Load(), after);

  ASSERT_EQ(unregister_(), S_OK);
  std::set<std::string> left = Lines(CKeyStore(path_).Load());
  // The shared top-level keys CLSID, TypeLib and Interface may stay after unregistration.
  // Everything else must be back to what it was before registration.
  for (const char* kept : {"CLSID", "TypeLib", "Interface"}) left.erase(kept);  // shared parents stay
  EXPECT_EQ(left, Lines(before)) << "unregistration removes exactly what registration wrote";
  EXPECT_EQ(unregister_(), S_OK) << "and may run again";
}

TEST_F(ModuleTest, FactoryRefusesUnknownClassesAndAggregation) {
  // Set to a value other than null, so that the test sees every refusal clear the output pointer.
  void* p = reinterpret_cast<void*>(1);
  // A known interface id passed as the class id stands in for a class the module does not serve.
  EXPECT_EQ(getClassObject_(IID_IDispatch, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  // The class is known, but its class object gives only IClassFactory.
  EXPECT_EQ(getClassObject_(CLSID_VideoControl, IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(getClassObject_(CLSID_VideoControl, IID_IClassFactory, nullptr), E_POINTER);
  IClassFactory* f = Factory();
  ASSERT_NE(f, nullptr);
  IUnknown* outer = f;  // any object will do: it is refused before use
  EXPECT_EQ(f->CreateInstance(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  // The control does not expose IClassFactory, and the output pointer is cleared again.
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // The refused creations must not have left the module counted as in use.
  EXPECT_EQ(canUnloadNow_(), S_OK) << "a refused creation leaves no lock";
  f->Release();
}

TEST_F(ModuleTest, CanUnloadNowFollowsObjectsAndServerLocks) {
  IClassFactory* f = Factory();
  EXPECT_EQ(canUnloadNow_(), S_OK);
  void* a = nullptr;
  void* b = nullptr;
  // Two objects, asked for through different interfaces. Each one keeps the module busy until it
  // is released.
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ITavrelVideoControl, &a), S_OK);
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, &b), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  static_cast<IUnknown*>(a)->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  static_cast<IUnknown*>(b)->Release();
  EXPECT_EQ(canUnloadNow_(), S_OK);
  // A server lock keeps the module busy on its own, with no objects alive.
  f->LockServer(TRUE);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  f->LockServer(FALSE);
  EXPECT_EQ(canUnloadNow_(), S_OK);
  f->Release();
}

// One host session with the module: a control in a window on a live camera
// until pictures show, then everything released.
void ShowACamera(PFN_DllGetClassObject getClassObject, const std::string& url) {
  void* f = nullptr;
  ASSERT_EQ(getClassObject(CLSID_VideoControl, IID_IClassFactory, &f), S_OK);
  auto* factory = static_cast<IClassFactory*>(f);
  void* c = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITavrelVideoControl, &c), S_OK);
  factory->Release();
  auto* control = static_cast<ITavrelVideoControl*>(c);
  void* w = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_ITavrelControlWindow, &w), S_OK);
  auto* window = static_cast<ITavrelControlWindow*>(w);
  CBstr title(u"unload test");
  ASSERT_EQ(window->CreateControlWindow(0, 160, 120, title.Get()), S_OK);
  CBstr bstrUrl(Utf16FromUtf8(url));
  ASSERT_EQ(control->put_URL(bstrUrl.Get()), S_OK);
  LONG images = 0;
  for (int i = 0; i < 500 && images < 3; ++i) {
    BOOL open = 0;
    window->PumpMessages(10, &open);
    window->GetImagesReceived(&images);
  }
  EXPECT_GE(images, 3);
  window->DestroyControlWindow();
  window->Release();
  control->Release();
}

// A host may unload the module as soon as DllCanUnloadNow says S_OK; the
// windowing and timer state it leaves behind must never point into
// unmapped code, so the module stays loaded and serves the next load.
TEST_F(ModuleTest, StaysLoadedWhenAHostUnloadsItOnSOk) {
  viewtest::CXvfbDisplay display;
  // The control's window needs an X display. Without Xvfb the test cannot run.
  if (!display.Start()) GTEST_SKIP() << "Xvfb is not available";
  CTestCameraOptions options;
  options.width = 160;
  options.height = 120;
  CTestCamera camera(options);
  ASSERT_TRUE(camera.Start());
  // The second round shows that the module, reopened after the first dlclose, still makes windows
  // and shows pictures.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ShowACamera(getClassObject_, camera.Url());
    // Everything from ShowACamera has been released, so a host would now unload the module.
    EXPECT_EQ(canUnloadNow_(), S_OK);
    ASSERT_EQ(::dlclose(handle_), 0);
    handle_ = nullptr;
    // RTLD_NOLOAD gives a handle only if the module is still mapped, and never loads it. The
    // handle it gives adds a reference, which the next line drops.
    void* still = ::dlopen(TAVREL_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "unmapped by dlclose";
    if (still) ::dlclose(still);
    // Reopens the module for the next round and for TearDown. Only the two exports this test uses
    // are looked up again.
    handle_ = ::dlopen(TAVREL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    getClassObject_ = reinterpret_cast<PFN_DllGetClassObject>(::dlsym(handle_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<PFN_DllCanUnloadNow>(::dlsym(handle_, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject_ && canUnloadNow_);
  }
  camera.Stop();
}

// Late binding by name and by DISPID reaches the same property as the vtable.
TEST_F(ModuleTest, DispatchByNameAndByIdAgreesWithTheVtable) {
  IClassFactory* f = Factory();
  void* p = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ITavrelVideoControl, &p), S_OK);
  auto* control = static_cast<ITavrelVideoControl*>(p);
  void* d = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IDispatch, &d), S_OK);
  auto* disp = static_cast<IDispatch*>(d);

  // Gives a name's DISPID. The id starts at 12345, so a failed lookup shows as a wrong id, and
  // 0x409 is the US English locale.
  const auto idOf = [&](const char16_t* name) {
    std::u16string n(name);
    OLECHAR* names[] = {n.data()};
    DISPID id = 12345;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), S_OK) << Utf8FromUtf16(n);
    return id;
  };
  // Sets a property from text. A property put must name its argument DISPID_PROPERTYPUT, and the
  // module converts the text to the property's type.
  const auto put = [&](DISPID id, const char* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromUtf8(text);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&v, &named, 1, 1};
    const HRESULT hr = disp->Invoke(id, IID_NULL, 0x409, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    VariantClear(&v);
    return hr;
  };
  // Reads a property as text. VariantChangeType turns numbers and booleans into strings, so every
  // property can be compared as a string.
  const auto getText = [&](DISPID id) {
    VARIANT r;
    VariantInit(&r);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(disp->Invoke(id, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    VARIANT t;
    VariantInit(&t);
    EXPECT_EQ(VariantChangeType(&t, &r, 0, VT_BSTR), S_OK);
    const std::string s = Utf8FromBstr(t.bstrVal);
    VariantClear(&r);
    VariantClear(&t);
    return s;
  };

  struct Case {
    const char16_t* name;
    DISPID id;
  };
  // The negative ids are the stock BackColor, hWnd and Caption DISPIDs. The names FORMATS, slidey
  // and snapshot show that name lookup ignores case.
  const Case ids[] = {{u"BackColor", -501}, {u"hwnd", -515},     {u"Caption", -518},      {u"URL", 1},
                      {u"EnableResize", 2}, {u"Version", 5},     {u"FORMATS", 6},         {u"RTPProtocol", 7},
                      {u"Zoom", 8},         {u"SlideX", 9},      {u"slidey", 10},         {u"Status", 11},
                      {u"CertificateFingerprint", 12}, {u"snapshot", 13}};
  for (const auto& k : ids) EXPECT_EQ(idOf(k.name), k.id) << Utf8FromUtf16(k.name);

  // Put by name, read through the vtable.
  EXPECT_EQ(put(idOf(u"Zoom"), "2"), S_OK);
  double z = 0;
  ASSERT_EQ(control->get_Zoom(&z), S_OK);
  // For the text "2", the control's getter must report exactly 1.9881.
  EXPECT_DOUBLE_EQ(z, 1.9881);
  EXPECT_EQ(put(idOf(u"EnableResize"), "0"), S_OK);
  VARIANT_BOOL fit = VARIANT_TRUE;
  ASSERT_EQ(control->get_EnableResize(&fit), S_OK);
  EXPECT_EQ(fit, VARIANT_FALSE);
  EXPECT_EQ(put(idOf(u"RTPProtocol"), "tcp"), S_OK);
  EXPECT_EQ(put(idOf(u"RTPProtocol"), "TCP"), E_FAIL) << "the property's own failure";
  EXPECT_EQ(put(idOf(u"SlideX"), "-3"), S_OK);
  EXPECT_EQ(put(idOf(u"Zoom"), "big"), DISP_E_TYPEMISMATCH);
  // Read-only properties have no put, so a put on them reports the member as missing.
  EXPECT_EQ(put(idOf(u"Version"), "9"), DISP_E_MEMBERNOTFOUND) << "read-only";
  EXPECT_EQ(put(idOf(u"Status"), "playing"), DISP_E_MEMBERNOTFOUND) << "read-only";

  // Put through the vtable, read by DISPID.
  ASSERT_EQ(control->put_BackColor(0x00203040), S_OK);
  CBstr caption(u"Yard");
  ASSERT_EQ(control->put_Caption(caption.Get()), S_OK);
  ASSERT_EQ(control->put_SlideY(0.75), S_OK);
  // The colour set through the vtable reads back as decimal text.
  EXPECT_EQ(getText(-501), std::to_string(0x00203040));
  EXPECT_EQ(getText(-518), "Yard");
  EXPECT_EQ(getText(7), "auto");
  // The -3 put by name earlier reads back as "0".
  EXPECT_EQ(getText(9), "0");
  EXPECT_EQ(getText(10), "0.75");
  EXPECT_EQ(getText(5), kTavrelVersion);
  EXPECT_EQ(getText(6), "H264;MPEG4;MJPEG;PCMU;PCMA;L16;H265");
  EXPECT_EQ(getText(2), "False");
  EXPECT_EQ(getText(-515), "0");
  EXPECT_EQ(getText(1), "");
  // URL and Status are both empty on a control that has never had a session.
  EXPECT_EQ(getText(11), "") << "no session, no status";
  // A pin as users copy it is kept as written; anything else is refused.
  const std::string pin = "AB:CD:" + std::string(60, 'e');
  EXPECT_EQ(put(12, pin.c_str()), S_OK);
  EXPECT_EQ(getText(12), pin);
  // A pin too short to be valid is refused, and the pin set before stays. The empty text is
  // accepted, so the pin can be cleared.
  EXPECT_EQ(put(12, "AB:CD"), E_INVALIDARG);
  EXPECT_EQ(getText(12), pin);
  EXPECT_EQ(put(12, ""), S_OK);

  // Snapshot is a method with one text argument, also through the vtable's last slot.
  const auto call = [&](DISPID id, WORD flags, std::vector<const char*> args) {
    std::vector<VARIANT> v(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      VariantInit(&v[args.size() - 1 - i]);
      v[args.size() - 1 - i].vt = VT_BSTR;
      v[args.size() - 1 - i].bstrVal = BstrFromUtf8(args[i]);
    }
    DISPPARAMS params{v.data(), nullptr, UINT(v.size()), 0};
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = disp->Invoke(id, IID_NULL, 0x409, flags, &params, &r, nullptr, nullptr);
    for (auto& a : v) VariantClear(&a);
    VariantClear(&r);
    return hr;
  };
  // The .gif extension is refused with E_INVALIDARG before any picture is needed. A .png name
  // passes that check and then fails because there is no session.
  EXPECT_EQ(call(13, DISPATCH_METHOD, {"/tmp/x.gif"}), E_INVALIDARG);
  EXPECT_EQ(call(13, DISPATCH_METHOD, {"/tmp/x.png"}), E_FAIL) << "no picture without a session";
  // A call that asks for both method and property get is still taken as the method.
  EXPECT_EQ(call(13, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {"/tmp/x.jpg"}), E_FAIL);
  EXPECT_EQ(call(13, DISPATCH_METHOD, {}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(13, DISPATCH_METHOD, {"a.png", "b.png"}), DISP_E_BADPARAMCOUNT);
  // Snapshot is not a property, so neither a get nor a put reaches it.
  EXPECT_EQ(call(13, DISPATCH_PROPERTYGET, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(put(13, "x.png"), DISP_E_MEMBERNOTFOUND);
  CBstr gif(u"x.gif");
  // The same extension check applies when Snapshot is called through the vtable.
  EXPECT_EQ(control->Snapshot(gif.Get()), E_INVALIDARG);

  disp->Release();
  control->Release();
  f->Release();
  // Once every interface is released, the module may be unloaded again.
  EXPECT_EQ(canUnloadNow_(), S_OK);
}
}  // namespace
