/*
 * Exercises a VideoControl object end to end. It covers settings read from a key store file,
 * property getters and setters with their range rules, and stock property notifications through a
 * connection point. It also covers stream persistence, object safety options, QueryInterface
 * identity, and sessions started by put_URL against loopback listeners and test cameras. The
 * ControlTest fixture gives every test its own store path under the temp directory and hands out
 * controls holding one reference each, which TearDown releases. Settings are written into the
 * store before the control is made, and session tests poll with short sleeps because pictures and
 * status arrive on other threads.
 */
#include "control/module/video_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/test_camera.h"
#include "platform/com/memory_stream.h"
#include "tests/control/loopback_listener.h"
#include "video/processing_thread.h"
#include "tavrel_version.h"

// gtest picks up this overload to print CKeyValue in failure messages: the name in single quotes,
// then the text in double quotes for a string value or the number otherwise.
void PrintTo(const CKeyValue& v, std::ostream* os) {
  *os << "'" << v.name << "' " << (v.type == EKeyValueType::String ? "\"" + v.text + "\"" : std::to_string(v.number));
}

namespace {
// Prefix of every settings key in the store; the full key of a setting is this prefix followed by
// its name, e.g. kProgId + "MaxFrames".
const std::string kProgId = "TavrelIPCam1.VideoControl.2\\";

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent test processes and separate tests from sharing
    // one store file.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrel-ctl-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier run are removed, so each test begins without a store file.
    std::filesystem::remove_all(dir_);
    path_ = (dir_ / "keystore").string();
  }
  void TearDown() override {
    // Gives back the one reference Make took; controls made outside Make are not in this list and
    // must be released by their test.
    for (auto* c : controls_) c->Release();
    std::filesystem::remove_all(dir_);
  }
  // A new CKeyStore object over the same path on each call, so reads go through the file rather
  // than an object a control holds.
  CKeyStore Store() const { return CKeyStore(path_); }
  // factory stays null unless a test passes its own; the control is registered for TearDown, so
  // tests must not Release it themselves.
  VideoControl* Make(ISessionFactory* factory = nullptr) {
    auto* c = new VideoControl(Store(), factory);
    c->AddRef();
    controls_.push_back(c);
    return c;
  }
  // Loads the whole store and looks up one prefixed key; a missing key turns into a string named
  // "<missing>", so a failed comparison prints something recognisable instead of an empty
  // optional.
  CKeyValue Stored(const std::string& name) const {
    const auto v = Store().Load().Value(kProgId + name, "");
    return v.value_or(CKeyValue::String("<missing>", ""));
  }

  std::filesystem::path dir_;
  std::string path_;
  std::vector<VideoControl*> controls_;
};

// Converts a returned BSTR to UTF-8 and frees it, so each getter result passed here must not be
// used or freed again.
std::string Text(BSTR s) {
  std::string t = Utf8FromBstr(s);
  SysFreeString(s);
  return t;
}

// ---- Settings

TEST_F(ControlTest, FirstInstanceCreatesEveryKeyWithItsDefault) {
  // The first control on an empty store both returns the defaults and writes them, as the Stored
  // checks below show.
  const CVideoControlSettings s = Make()->Settings();
  EXPECT_EQ(s.rtpProtocol, "auto");
  EXPECT_EQ(s.maxFrames, 20u);
  // Values are stored with an empty name; RtpProtocol and ShowStatistics are text (ShowStatistics
  // is "0", not the number 0), the rest are numbers.
  EXPECT_EQ(Stored("RtpProtocol"), CKeyValue::String("", "auto"));
  EXPECT_EQ(Stored("ShowStatistics"), CKeyValue::String("", "0"));
  EXPECT_EQ(Stored("DumpFileBase"), CKeyValue::String("", ""));
  EXPECT_EQ(Stored("DumpMode"), CKeyValue::Number("", 0));
  EXPECT_EQ(Stored("SkipPFrames"), CKeyValue::Number("", 0));
  EXPECT_EQ(Stored("ImageBufferSize"), CKeyValue::Number("", 15000000));
  EXPECT_EQ(Stored("AudioBufferSize"), CKeyValue::Number("", 100000));
  EXPECT_EQ(Stored("FrameBufferSize"), CKeyValue::Number("", 5000000));
  EXPECT_EQ(Stored("MaxFrames"), CKeyValue::Number("", 20));
  EXPECT_EQ(Stored("MaxAudioJitter_ms"), CKeyValue::Number("", 190));
  EXPECT_EQ(Store().Load().Keys().size(), 11u) << "the ten keys, the ProgID key and nothing else";
}

TEST_F(ControlTest, StoredSettingsAreRepairedAndWrittenBackAsTheirRulesSay) {
  // One stored key, the setting it feeds, the value Read should produce and what the store must
  // hold afterwards, which shows whether a repair is written back.
  struct Case {
    std::string key;
    CKeyValue stored;
    std::function<std::string(const CVideoControlSettings&)> read;
    std::string expected;
    CKeyValue afterwards;
  };
  // text and num turn a member pointer into a reader, so one table covers string and uint32_t
  // fields; numbers are compared as decimal text.
  const auto text = [](std::string CVideoControlSettings::*m) {
    return [m](const CVideoControlSettings& s) { return s.*m; };
  };
  const auto num = [](uint32_t CVideoControlSettings::*m) {
    return [m](const CVideoControlSettings& s) { return std::to_string(s.*m); };
  };
  using S = CVideoControlSettings;
  // 254 characters are kept and 255 are replaced by the empty default, which pins the length limit
  // between them.
  const std::string long254(254, 'x'), long255(255, 'x');
  // Rules the rows pin down: RtpProtocol is matched case-sensitively, so "TCP" becomes "auto" and
  // is written back, while "tcp" stays. A value with a non-empty name ("xy") is ignored for
  // reading and left as it is. Text after an embedded NUL is cut off for reading only. A wrong
  // type is replaced and rewritten. Too small sizes fall back to the default (1000 gives
  // 15000000), while MaxAudioJitter_ms 30 becomes 60, not its default of 190.
  const Case cases[] = {
      {"RtpProtocol", CKeyValue::String("", "TCP"), text(&S::rtpProtocol), "auto", CKeyValue::String("", "auto")},
      {"RtpProtocol", CKeyValue::String("", "tcp"), text(&S::rtpProtocol), "tcp", CKeyValue::String("", "tcp")},
      {"RtpProtocol", CKeyValue::Number("", 1), text(&S::rtpProtocol), "auto", CKeyValue::String("", "auto")},
      {"RtpProtocol", CKeyValue::String("xy", "udp"), text(&S::rtpProtocol), "auto", CKeyValue::String("xy", "udp")},
      {"ShowStatistics", CKeyValue::String("", "1"), text(&S::showStatistics), "1", CKeyValue::String("", "1")},
      {"ShowStatistics", CKeyValue::String("", "yes"), text(&S::showStatistics), "0", CKeyValue::String("", "0")},
      {"DumpFileBase", CKeyValue::String("", long254), text(&S::dumpFileBase), long254,
       CKeyValue::String("", long254)},
      {"DumpFileBase", CKeyValue::String("", long255), text(&S::dumpFileBase), "", CKeyValue::String("", "")},
      {"DumpFileBase", CKeyValue::String("", std::string("/tmp/d\0junk", 11)), text(&S::dumpFileBase), "/tmp/d",
       CKeyValue::String("", std::string("/tmp/d\0junk", 11))},
      {"DumpMode", CKeyValue::Number("", 2), num(&S::dumpMode), "2", CKeyValue::Number("", 2)},
      {"SkipPFrames", CKeyValue::String("", "3"), num(&S::skipPFrames), "0", CKeyValue::Number("", 0)},
      {"ImageBufferSize", CKeyValue::Number("", 1000), num(&S::imageBufferSize), "15000000",
       CKeyValue::Number("", 15000000)},
      {"ImageBufferSize", CKeyValue::Number("", 20000000), num(&S::imageBufferSize), "20000000",
       CKeyValue::Number("", 20000000)},
      {"ImageBufferSize", CKeyValue::String("", "99999999"), num(&S::imageBufferSize), "15000000",
       CKeyValue::Number("", 15000000)},
      {"AudioBufferSize", CKeyValue::Number("", 0), num(&S::audioBufferSize), "100000", CKeyValue::Number("", 100000)},
      {"FrameBufferSize", CKeyValue::Number("", 4294967295u), num(&S::frameBufferSize), "4294967295",
       CKeyValue::Number("", 4294967295u)},
      {"MaxFrames", CKeyValue::Number("", 19), num(&S::maxFrames), "20", CKeyValue::Number("", 20)},
      {"MaxAudioJitter_ms", CKeyValue::Number("", 30), num(&S::maxAudioJitterMs), "60", CKeyValue::Number("", 60)},
      {"MaxAudioJitter_ms", CKeyValue::Number("", 61), num(&S::maxAudioJitterMs), "61", CKeyValue::Number("", 61)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + (c.stored.type == EKeyValueType::String ? c.stored.text.substr(0, 20)
                                                                          : std::to_string(c.stored.number)));
    // Each case starts from a store holding only its own key; otherwise keys repaired by earlier
    // rows would be present already.
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(Store().SetValue(kProgId + c.key, c.stored));
    CKeyStore store(path_);
    // Read runs on one store object; the check below reopens the file through another, so it sees
    // only what was actually saved.
    const CVideoControlSettings s = CVideoControlSettings::Read(store);
    EXPECT_EQ(c.read(s), c.expected);
    EXPECT_EQ(Store().EnumValue(kProgId + c.key, 0), c.afterwards);
  }
}

// A store file edited by hand (a byte-order mark, a comment) cannot be read:
// the control runs on defaults and leaves the file exactly as it was.
TEST_F(ControlTest, AnUnrecognisedStoreFileIsLeftUntouched) {
  // After the byte-order mark the text is a well-formed record setting MaxFrames to 50, so a
  // reader that skipped the mark would report 50 rather than the default.
  const std::string text = "\xEF\xBB\xBFtavrel-keystore 1\nK\t" + kProgId + "MaxFrames\nV\t\tN\t50\n";
  std::filesystem::create_directories(dir_);
  // Binary mode writes the bytes unchanged, so the comparison below is byte for byte.
  std::ofstream(path_, std::ios::binary) << text;
  VideoControl* c = Make();
  const CVideoControlSettings s = c->Settings();
  // 20 is the default, not the 50 in the file, so the file was not used.
  EXPECT_EQ(s.maxFrames, 20u);
  BSTR status = nullptr;
  ASSERT_EQ(c->get_Status(&status), S_OK);
  // The store problem surfaces through the Status property as well as through
  // Settings().storeProblem.
  EXPECT_EQ(Text(status), "settings file not recognised: settings not saved");
  std::ifstream in(path_, std::ios::binary);
  // Reads the file back whole; equality shows that the defaults were not written over it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text);
  EXPECT_FALSE(Make()->Settings().storeProblem.empty()) << "a second control is told as well";
}

TEST_F(ControlTest, SettingsReachTheSessionAndTheOverlay) {
  // Written before Make, so the control sees these values from its first read.
  ASSERT_TRUE(Store().SetValue(kProgId + "ShowStatistics", CKeyValue::String("", "1")));
  ASSERT_TRUE(Store().SetValue(kProgId + "RtpProtocol", CKeyValue::String("", "udp")));
  ASSERT_TRUE(Store().SetValue(kProgId + "MaxFrames", CKeyValue::Number("", 33)));
  VideoControl* c = Make();
  BSTR p = nullptr;
  ASSERT_EQ(c->get_RTPProtocol(&p), S_OK);
  EXPECT_EQ(Text(p), "udp");
  // ReadOverlay exposes the inputs the overlay text is built from, which lets the test check
  // settings without a window.
  const COverlayInput in = c->ReadOverlay();
  EXPECT_EQ(in.showStatistics, "1");
  EXPECT_EQ(in.maxFrames, 33u);
  BSTR overlay = nullptr;
  ASSERT_EQ(c->GetOverlayText(&overlay), S_OK);
  EXPECT_NE(Text(overlay), "") << "the overlay is on";
}

// ---- Properties

TEST_F(ControlTest, NullOutputPointersAreRefused) {
  VideoControl* c = Make();
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  // The control's own properties reject a null output with E_INVALIDARG, while the stock and
  // window properties return E_POINTER; the table pins which group each getter belongs to.
  const Case cases[] = {
      {"URL", [&] { return c->get_URL(nullptr); }, E_INVALIDARG},
      {"Version", [&] { return c->get_Version(nullptr); }, E_INVALIDARG},
      {"Formats", [&] { return c->get_Formats(nullptr); }, E_INVALIDARG},
      {"RTPProtocol", [&] { return c->get_RTPProtocol(nullptr); }, E_INVALIDARG},
      {"BackColor", [&] { return c->get_BackColor(nullptr); }, E_POINTER},
      {"HWND", [&] { return c->get_HWND(nullptr); }, E_POINTER},
      {"Caption", [&] { return c->get_Caption(nullptr); }, E_POINTER},
      {"EnableResize", [&] { return c->get_EnableResize(nullptr); }, E_POINTER},
      {"Zoom", [&] { return c->get_Zoom(nullptr); }, E_POINTER},
      {"SlideX", [&] { return c->get_SlideX(nullptr); }, E_POINTER},
      {"SlideY", [&] { return c->get_SlideY(nullptr); }, E_POINTER},
      {"Status", [&] { return c->get_Status(nullptr); }, E_POINTER},
      {"CertificateFingerprint", [&] { return c->get_CertificateFingerprint(nullptr); }, E_POINTER},
  };
  // k.what labels the failing row, since every row calls a different getter.
  for (const auto& k : cases) EXPECT_EQ(k.call(), k.expected) << k.what;
}

TEST_F(ControlTest, ReadOnlyTextsAndDefaults) {
  VideoControl* c = Make();
  BSTR s = nullptr;
  ASSERT_EQ(c->get_Version(&s), S_OK);
  // The version property returns the build's version constant unchanged.
  EXPECT_EQ(Text(s), kTavrelVersion);
  ASSERT_EQ(c->get_Formats(&s), S_OK);
  // Every codec name in one semicolon-separated string, in a fixed order.
  EXPECT_EQ(Text(s), "H264;MPEG4;MJPEG;PCMU;PCMA;L16;H265");
  ASSERT_EQ(c->get_URL(&s), S_OK);
  EXPECT_NE(s, nullptr) << "an empty URL, not none";
  EXPECT_EQ(Text(s), "");
  ASSERT_EQ(c->get_Caption(&s), S_OK);
  EXPECT_EQ(s, nullptr) << "no caption before the window is shown";
  VARIANT_BOOL fit = 0;
  ASSERT_EQ(c->get_EnableResize(&fit), S_OK);
  // Fit-to-window resizing is on by default, as VARIANT_TRUE (-1), not 1.
  EXPECT_EQ(fit, VARIANT_TRUE);
  LONG hwnd = -1;
  ASSERT_EQ(c->get_HWND(&hwnd), S_OK);
  // Without a window the handle reads 0.
  EXPECT_EQ(hwnd, 0);
  double x = 0;
  ASSERT_EQ(c->get_SlideX(&x), S_OK);
  // The view starts centred horizontally.
  EXPECT_EQ(x, 0.5);
}

TEST_F(ControlTest, RtpProtocolAcceptsOnlyTheThreeValues) {
  VideoControl* c = Make();
  struct Case {
    const char16_t* value;  // null: a null BSTR
    HRESULT hr;
    const char* after;
  };
  // Rows run in order on one control, so each also shows what a rejected value leaves behind:
  // after "udp", a failing "TCP" reads "auto", not the previous "udp". A trailing space ("auto ")
  // and the empty string are rejected like any other unknown value.
  const Case cases[] = {{u"udp", S_OK, "udp"},    {u"TCP", E_FAIL, "auto"}, {u"tcp", S_OK, "tcp"},
                        {u"", E_FAIL, "auto"},    {u"udp", S_OK, "udp"},    {nullptr, E_FAIL, "auto"},
                        {u"auto ", E_FAIL, "auto"}};
  for (const auto& k : cases) {
    // A null char16_t pointer gives a default-constructed CBstr, so put_RTPProtocol receives a
    // null BSTR.
    CBstr value = k.value ? CBstr(k.value) : CBstr();
    EXPECT_EQ(c->put_RTPProtocol(value.Get()), k.hr);
    BSTR s = nullptr;
    ASSERT_EQ(c->get_RTPProtocol(&s), S_OK);
    EXPECT_EQ(Text(s), k.after);
  }
  EXPECT_EQ(Stored("RtpProtocol"), CKeyValue::String("", "auto")) << "the store is not touched";
}

TEST_F(ControlTest, ViewPropertiesFollowTheirRules) {
  VideoControl* c = Make();
  const auto zoom = [&] {
    double z = 0;
    EXPECT_EQ(c->get_Zoom(&z), S_OK);
    return z;
  };
  struct ZoomCase {
    double put;
    double get;
  };
  // The readings are powers of 1.41: 1.9881 = 1.41², 7.858048 = 1.41⁶ and 0.127258 = 1/1.41⁶. Zoom
  // therefore lands on that ladder, and 100, infinity, zero, negatives and 1e-300 all clamp to its
  // two ends. The last rows pin two in-between inputs: 1.2 reads 1.41 and 0.8 reads 1.0.
  const ZoomCase zooms[] = {{2.0, 1.9881},        {0.5, 1 / 1.41},     {1.0, 1.0},           {100, 7.858048},
                            {0.0, 0.127258},      {-5, 0.127258},      {INFINITY, 7.858048}, {1.2, 1.41},
                            {1e-300, 0.127258},   {0.8, 1.0}};
  for (const auto& k : zooms) {
    EXPECT_EQ(c->put_Zoom(k.put), S_OK) << k.put;
    // A tolerance of 1e-6 absorbs rounding in the powers of 1.41, which are not exact in binary
    // floating point.
    EXPECT_NEAR(zoom(), k.get, 1e-6) << k.put;
  }
  // NaN cannot be clamped, so it is the one zoom input refused.
  EXPECT_EQ(c->put_Zoom(NAN), E_INVALIDARG);

  struct SlideCase {
    double put;
    double get;
  };
  // Slide positions clamp to the range 0 to 1: -3 and minus infinity read 0, 7 reads 1, and 0.25
  // is kept.
  const SlideCase slides[] = {{-3, 0}, {7, 1}, {0.25, 0.25}, {-INFINITY, 0}};
  for (const auto& k : slides) {
    double x = -1, y = -1;
    EXPECT_EQ(c->put_SlideX(k.put), S_OK);
    EXPECT_EQ(c->put_SlideY(k.put), S_OK);
    ASSERT_EQ(c->get_SlideX(&x), S_OK);
    ASSERT_EQ(c->get_SlideY(&y), S_OK);
    EXPECT_EQ(x, k.get) << k.put;
    EXPECT_EQ(y, k.get) << k.put;
  }
  EXPECT_EQ(c->put_SlideX(NAN), E_INVALIDARG);

  // Only VARIANT_TRUE fits; every change resets the zoom.
  struct FitCase {
    VARIANT_BOOL put;
    VARIANT_BOOL get;
  };
  // 1 is not VARIANT_TRUE (-1), so it turns fitting off. In the last row fitting is already off
  // before 2 is put, yet the zoom is still reset to 1.0.
  const FitCase fits[] = {{1, VARIANT_FALSE}, {VARIANT_TRUE, VARIANT_TRUE}, {0, VARIANT_FALSE}, {2, VARIANT_FALSE}};
  for (const auto& k : fits) {
    // Zoom is set away from 1.0 before each put, so the reset is visible.
    ASSERT_EQ(c->put_Zoom(2.0), S_OK);
    EXPECT_EQ(c->put_EnableResize(k.put), S_OK);
    VARIANT_BOOL fit = 99;
    ASSERT_EQ(c->get_EnableResize(&fit), S_OK);
    EXPECT_EQ(fit, k.get) << k.put;
    EXPECT_EQ(zoom(), 1.0);
  }
}

// Records notifications; may refuse edits.
class NotifySink final : public IPropertyNotifySink {
 public:
  // Hands out itself for IUnknown and IPropertyNotifySink and counts the reference, so the count
  // returns to 1 only if the control releases everything it obtained.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyNotifySink) {
      *object = static_cast<IPropertyNotifySink*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Counting only: the sink lives on the test's stack and is never deleted; refs exists so the
  // test can check the balance.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // Records every announced change in order.
  HRESULT OnChanged(DISPID id) override {
    changed.push_back(id);
    return S_OK;
  }
  // Records each edit request, including refused ones; S_FALSE is the answer the control treats as
  // a veto, as the test shows.
  HRESULT OnRequestEdit(DISPID id) override {
    requested.push_back(id);
    return refuse ? S_FALSE : S_OK;
  }
  // Starts at 1 for the test's own reference.
  ULONG refs = 1;
  bool refuse = false;
  std::vector<DISPID> changed, requested;
};

TEST_F(ControlTest, StockPropertiesAskTellAndMarkDirty) {
  VideoControl* c = Make();
  NotifySink sink;
  IConnectionPoint* point = nullptr;
  // Property notifications are offered through a connection point; any other interface, such as
  // IStream here, has none.
  ASSERT_EQ(c->FindConnectionPoint(IID_IPropertyNotifySink, &point), S_OK);
  IConnectionPoint* none = nullptr;
  EXPECT_EQ(c->FindConnectionPoint(IID_IStream, &none), CONNECT_E_NOCONNECTION);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  // A freshly made control has nothing to save.
  EXPECT_EQ(c->IsDirty(), S_FALSE);

  sink.refuse = true;
  // A vetoed put returns S_FALSE, leaves the value as it was (the colour still reads 0), sends no
  // OnChanged and does not mark the control dirty.
  EXPECT_EQ(c->put_BackColor(0x00112233), S_FALSE);
  CBstr refused(u"refused");
  EXPECT_EQ(c->put_Caption(refused.Get()), S_FALSE);
  OLE_COLOR color = 1;
  ASSERT_EQ(c->get_BackColor(&color), S_OK);
  EXPECT_EQ(color, 0u);
  EXPECT_TRUE(sink.changed.empty());
  EXPECT_EQ(c->IsDirty(), S_FALSE);

  sink.refuse = false;
  EXPECT_EQ(c->put_BackColor(0x00112233), S_OK);
  CBstr caption(u"Porch \u00e9");
  EXPECT_EQ(c->put_Caption(caption.Get()), S_OK);
  ASSERT_EQ(c->get_BackColor(&color), S_OK);
  EXPECT_EQ(color, 0x00112233u);
  BSTR s = nullptr;
  ASSERT_EQ(c->get_Caption(&s), S_OK);
  EXPECT_EQ(Text(s), "Porch \xC3\xA9");
  // Requests are made for refused and accepted puts alike, so there are four; only the two
  // accepted puts are announced as changed.
  EXPECT_EQ(sink.requested, (std::vector<DISPID>{DISPID_BACKCOLOR, DISPID_CAPTION, DISPID_BACKCOLOR, DISPID_CAPTION}));
  EXPECT_EQ(sink.changed, (std::vector<DISPID>{DISPID_BACKCOLOR, DISPID_CAPTION}));
  // An accepted stock property change marks the control dirty.
  EXPECT_EQ(c->IsDirty(), S_OK);

  // Showing the window resets the caption without telling anyone.
  c->OnShowWindow(true);
  ASSERT_EQ(c->get_Caption(&s), S_OK);
  // Showing the window sets the caption back to this default, whatever was put before.
  EXPECT_EQ(Text(s), "Video Control");
  EXPECT_EQ(sink.changed.size(), 2u);

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // A cookie works once; a second Unadvise with it finds no connection.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  point->Release();
  EXPECT_EQ(sink.refs, 1u) << "every reference the control took is given back";
}

TEST_F(ControlTest, PersistenceKeepsExtentColourAndCaptionOnly) {
  VideoControl* a = Make();
  // Extent, colour and caption are saved; zoom is set too, so the reload can show that it is left
  // out.
  ASSERT_EQ(a->SetExtent(8000, 6000), S_OK);
  ASSERT_EQ(a->put_BackColor(0x00ABCDEF), S_OK);
  CBstr caption(u"Garage");
  ASSERT_EQ(a->put_Caption(caption.Get()), S_OK);
  ASSERT_EQ(a->put_Zoom(2.0), S_OK);  // not persisted
  CMemoryStream* stream = CMemoryStream::Create();
  // TRUE clears the dirty flag as part of a successful save.
  ASSERT_EQ(a->Save(stream, TRUE), S_OK);
  EXPECT_EQ(a->IsDirty(), S_FALSE);
  uint64_t max = 0;
  ASSERT_EQ(a->GetSizeMax(&max), S_OK);
  // GetSizeMax reports exactly the number of bytes Save wrote, not merely an upper bound.
  EXPECT_EQ(max, stream->Data().size());
  const std::vector<uint8_t> saved = stream->Data();
  stream->Release();

  VideoControl* b = Make();
  CMemoryStream* in = CMemoryStream::Create(saved);
  ASSERT_EQ(b->Load(in), S_OK);
  in->Release();
  LONG cx = 0, cy = 0;
  ASSERT_EQ(b->GetExtent(&cx, &cy), S_OK);
  EXPECT_EQ(cx, 8000);
  EXPECT_EQ(cy, 6000);
  OLE_COLOR color = 0;
  ASSERT_EQ(b->get_BackColor(&color), S_OK);
  EXPECT_EQ(color, 0x00ABCDEFu);
  BSTR s = nullptr;
  ASSERT_EQ(b->get_Caption(&s), S_OK);
  EXPECT_EQ(Text(s), "Garage");
  double z = 0;
  ASSERT_EQ(b->get_Zoom(&z), S_OK);
  // The loaded control has the default zoom, not the 2.0 of the saved one.
  EXPECT_EQ(z, 1.0);

  // Every cut of the saved bytes, and a wrong tag, fail and change nothing.
  VideoControl* c = Make();
  // Every prefix shorter than the whole, including the empty one, must fail.
  for (size_t n = 0; n < saved.size(); ++n) {
    std::vector<uint8_t> cut(saved.begin(), saved.begin() + long(n));
    CMemoryStream* part = CMemoryStream::Create(cut);
    EXPECT_TRUE(FAILED(c->Load(part))) << n;
    part->Release();
  }
  std::vector<uint8_t> wrong = saved;
  // Changing the first byte makes the leading tag unrecognised.
  wrong[0] = 'X';
  CMemoryStream* bad = CMemoryStream::Create(wrong);
  EXPECT_TRUE(FAILED(c->Load(bad)));
  bad->Release();
  std::vector<uint8_t> huge = saved;
  // Read little-endian, bytes 16 to 19 become 0x7FFFFFFF, a length of about 2 GiB in a stream only
  // a few dozen bytes long.
  huge[16] = huge[17] = huge[18] = 0xFF;
  huge[19] = 0x7F;  // a caption length far beyond the stream
  CMemoryStream* big = CMemoryStream::Create(huge);
  EXPECT_TRUE(FAILED(c->Load(big)));
  big->Release();
  // After all the failed loads, c still has its defaults: no caption and colour 0.
  ASSERT_EQ(c->get_Caption(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(c->get_BackColor(&color), S_OK);
  EXPECT_EQ(color, 0u);
}

TEST_F(ControlTest, ObjectSafetyAllowsOnlyTheUntrustedCallerOption) {
  VideoControl* c = Make();
  DWORD supported = 0, enabled = 9;
  // Only the untrusted-caller option is supported, and it starts off.
  ASSERT_EQ(c->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
  EXPECT_EQ(enabled, 0u);
  struct Case {
    DWORD mask, enabled;
    HRESULT hr;
    DWORD after;
  };
  // mask picks which bits change and enabled gives their new values. A mask with any bit other
  // than 1 fails with E_FAIL and leaves the state, so rows 2 to 4 still read 1. In the last rows,
  // mask 0 changes nothing ({0, 1} keeps 0), while mask 1 with enabled 3 sets only bit 1, so the
  // state reads 1.
  const Case cases[] = {
      {1, 1, S_OK, 1},   {3, 3, E_FAIL, 1}, {2, 2, E_FAIL, 1}, {0x80000000u, 0, E_FAIL, 1},
      {0, 0, S_OK, 1},   {1, 0, S_OK, 0},   {0, 1, S_OK, 0},   {1, 3, S_OK, 1},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c->SetInterfaceSafetyOptions(IID_IDispatch, k.mask, k.enabled), k.hr) << k.mask << "/" << k.enabled;
    ASSERT_EQ(c->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, k.after) << k.mask << "/" << k.enabled;
  }
  // Safety options exist only for interfaces the control implements.
  EXPECT_EQ(c->SetInterfaceSafetyOptions(IID_IClassFactory, 1, 1), E_NOINTERFACE);
  EXPECT_EQ(c->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(c->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
}

TEST_F(ControlTest, QueryInterfaceKeepsOneIdentity) {
  VideoControl* c = Make();
  // Every interface the control answers for, window interface included.
  const IID supported[] = {IID_IUnknown,      IID_IDispatch,          IID_ITavrelVideoControl,
                           IID_IPersist,      IID_IPersistStreamInit, IID_IObjectSafety,
                           IID_IConnectionPointContainer, IID_ITavrelControlWindow};
  void* unknown = nullptr;
  ASSERT_EQ(c->QueryInterface(IID_IUnknown, &unknown), S_OK);
  for (const IID& iid : supported) {
    void* p = nullptr;
    ASSERT_EQ(c->QueryInterface(iid, &p), S_OK) << StringFromGuid(iid);
    void* back = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(p)->QueryInterface(IID_IUnknown, &back), S_OK);
    // Asking any interface for IUnknown must give the very pointer the control itself returns,
    // which is COM's identity rule.
    EXPECT_EQ(back, unknown) << StringFromGuid(iid);
    // Both references taken in this iteration are returned, so the loop leaves the count
    // unchanged.
    static_cast<IUnknown*>(back)->Release();
    static_cast<IUnknown*>(p)->Release();
  }
  static_cast<IUnknown*>(unknown)->Release();
  // Preset to a non-null value, so the check below shows that a refused query clears the output.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(c->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(c->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// ---- Sessions

// Parts whose video channel can be made to fail its configuration, which no
// real channel does when given a queue and a callback.
class FailingFactory final : public ISessionFactory {
 public:
  // Succeeds with no audio channel, so sessions built from this factory carry video only.
  bool CreateAudioChannel(CFrameQueue*, CStreamStatistics*, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    channel.reset();
    return true;
  }
  // The video channel fails its creation whenever failVideo is set, which makes the whole start
  // fail.
  bool CreateVideoChannel(CFrameQueue*, CStreamStatistics*, const CSessionSettings&,
                          std::unique_ptr<CProcessingThread>& channel) override {
    channel.reset();
    return !failVideo;
  }
  // No receiver of any kind is made.
  std::unique_ptr<IStreamReceiver> CreateReceiver(EReceiverKind) override { return nullptr; }
  bool failVideo = false;
};

TEST_F(ControlTest, AFailedStartKeepsThePreviousUrl) {
  FailingFactory factory;
  VideoControl* c = Make(&factory);
  CBstr first(u"http://127.0.0.1:9/first");
  ASSERT_EQ(c->put_URL(first.Get()), S_OK);
  // The protocol label comes from the URL's scheme.
  EXPECT_EQ(c->ReadOverlay().protocolLabel, "HTTP");
  factory.failVideo = true;
  CBstr second(u"rtsp://127.0.0.1:9/second");
  // The start fails, so put_URL reports E_FAIL and keeps the URL that was running before.
  EXPECT_EQ(c->put_URL(second.Get()), E_FAIL);
  BSTR s = nullptr;
  ASSERT_EQ(c->get_URL(&s), S_OK);
  EXPECT_EQ(Text(s), "http://127.0.0.1:9/first");
  factory.failVideo = false;
  CBstr empty(u"");
  EXPECT_EQ(c->put_URL(empty.Get()), S_OK) << "an empty URL starts nothing and succeeds";
  ASSERT_EQ(c->get_URL(&s), S_OK);
  EXPECT_EQ(Text(s), "");
  // The empty URL stops the previous session, so the label is cleared.
  EXPECT_EQ(c->ReadOverlay().protocolLabel, "");
}

TEST_F(ControlTest, UrlStartsARealSessionAndNullOrHideStopsIt) {
  CLoopbackListener camera;
  VideoControl* c = Make();
  // The listener only records requests, so this checks that a session connects and asks for the
  // path.
  const std::string url = "http://127.0.0.1:" + std::to_string(camera.Port()) + "/video.cgi";
  CBstr u(Utf16FromUtf8(url));
  ASSERT_EQ(c->put_URL(u.Get()), S_OK);
  // The request line shows the path from the URL being asked for.
  EXPECT_NE(camera.NextRequest(5000).find("GET /video.cgi"), std::string::npos);
  EXPECT_TRUE(c->SessionRunning());
  COverlayInput in = c->ReadOverlay();
  EXPECT_EQ(in.protocolLabel, "HTTP");
  EXPECT_TRUE(in.hasVideoChannel);
  // With the default factory a session has both a video and an audio channel.
  EXPECT_TRUE(in.hasAudioChannel);

  // A null URL stops the session and succeeds.
  EXPECT_EQ(c->put_URL(nullptr), S_OK);
  EXPECT_FALSE(c->SessionRunning());
  EXPECT_EQ(c->ReadOverlay().protocolLabel, "");
  EXPECT_FALSE(c->ReadOverlay().hasAudioChannel);
  BSTR s = nullptr;
  ASSERT_EQ(c->get_URL(&s), S_OK);
  EXPECT_EQ(Text(s), url) << "a null URL keeps the stored one";

  // Hiding stops; showing again resets the caption and does not restart.
  ASSERT_EQ(c->put_URL(u.Get()), S_OK);
  // Any request at all shows that the second put_URL connected again.
  EXPECT_NE(camera.NextRequest(5000), "");
  EXPECT_TRUE(c->SessionRunning());
  c->OnShowWindow(false);
  // Hiding the window stops the session.
  EXPECT_FALSE(c->SessionRunning());
  c->OnShowWindow(true);
  EXPECT_FALSE(c->SessionRunning());
  EXPECT_EQ(camera.NextRequest(300), "") << "no new connection";
  ASSERT_EQ(c->get_Caption(&s), S_OK);
  EXPECT_EQ(Text(s), "Video Control");

  // Destroying the window stops the session too.
  ASSERT_EQ(c->put_URL(u.Get()), S_OK);
  EXPECT_TRUE(c->SessionRunning());
  // Destroying the window stops the session, like hiding it.
  c->OnDestroyWindow();
  EXPECT_FALSE(c->SessionRunning());
}

TEST_F(ControlTest, PicturesOfALiveCameraReachTheViewAndTheOverlay) {
  ASSERT_TRUE(Store().SetValue(kProgId + "ShowStatistics", CKeyValue::String("", "1")));
  CTestCameraOptions options;
  options.width = 160;
  options.height = 120;
  CTestCamera camera(options);
  ASSERT_TRUE(camera.Start());
  VideoControl* c = Make();
  CBstr url(Utf16FromUtf8(camera.Url()));
  ASSERT_EQ(c->put_URL(url.Get()), S_OK);
  LONG images = 0;
  // Polls up to 500 times 10 ms, about 5 s, until three pictures have arrived.
  for (int i = 0; i < 500 && images < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(c->GetImagesReceived(&images), S_OK);
  }
  ASSERT_GE(images, 3);
  const COverlayInput in = c->ReadOverlay();
  // The codec, size and frame count the overlay reports come from decoded pictures, not from
  // settings.
  EXPECT_EQ(in.videoCodec, "jpeg");
  EXPECT_EQ(in.width, 160);
  EXPECT_EQ(in.height, 120);
  EXPECT_GT(in.stats.videoFrames.Total(), 0);
  BSTR overlay = nullptr;
  ASSERT_EQ(c->GetOverlayText(&overlay), S_OK);
  // With ShowStatistics set to "1", the overlay text names the protocol.
  EXPECT_NE(Text(overlay).find("HTTP"), std::string::npos);

  const std::string png = (dir_ / "live.png").string();
  CBstr path(Utf16FromUtf8(png));
  // Writes a 160 by 120 picture of the current view to the given path.
  ASSERT_EQ(c->SaveSnapshot(path.Get(), 160, 120), S_OK);
  EXPECT_GT(std::filesystem::file_size(png), 0u);
  EXPECT_EQ(c->put_URL(nullptr), S_OK);
  camera.Stop();
}

TEST_F(ControlTest, StatusSaysWhyACameraShowsNothingWithoutItsCredentials) {
  CTestCameraOptions refusing;
  refusing.width = 64;
  refusing.height = 48;
  // This camera answers every request with status 503.
  refusing.refuse = "503";
  CTestCamera busy(refusing);
  ASSERT_TRUE(busy.Start());
  CTestCameraOptions live;
  live.width = 64;
  live.height = 48;
  CTestCamera camera(live);
  ASSERT_TRUE(camera.Start());

  VideoControl* c = Make();
  const auto status = [&] {
    BSTR s = nullptr;
    EXPECT_EQ(c->get_Status(&s), S_OK);
    return Text(s);
  };
  // Polls for up to 300 times 10 ms, about 3 s, and returns the last status even without a match,
  // so a failed expectation prints the actual text.
  const auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 300 && status() != text; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status();
  };
  // Before any URL is set, the status is empty.
  EXPECT_EQ(status(), "");
  const std::string credentials = "viewer:Secr3t";
  CBstr refusedUrl(Utf16FromUtf8("http://" + credentials + "@127.0.0.1:" + std::to_string(busy.Port()) + "/v"));
  ASSERT_EQ(c->put_URL(refusedUrl.Get()), S_OK);
  // After a refusal the status names the HTTP status and the retry delay.
  EXPECT_EQ(waitFor("503 Service Unavailable, retrying in 1 s"), "503 Service Unavailable, retrying in 1 s");

  CBstr liveUrl(Utf16FromUtf8("http://" + credentials + "@127.0.0.1:" + std::to_string(camera.Port()) + "/v"));
  ASSERT_EQ(c->put_URL(liveUrl.Get()), S_OK);
  EXPECT_EQ(waitFor("playing"), "playing");
  camera.Stop();  // the camera goes away
  // Only the prefix is checked below, since the wording after "connection " can differ depending
  // on how the loss is seen.
  const std::string lost = waitFor("connection refused, retrying in 0.2 s");
  EXPECT_TRUE(lost.starts_with("connection ")) << lost;
  // The password from the URL never appears in the status text.
  EXPECT_EQ(lost.find("Secr3t"), std::string::npos);
  EXPECT_EQ(c->put_URL(nullptr), S_OK);
  // Stopping the session clears the status.
  EXPECT_EQ(status(), "");
}

// Waits until the control has shown at least n pictures.
LONG WaitForImages(VideoControl* c, LONG n) {
  // Polls up to 1000 times 10 ms, about 10 s; the HRESULT is not checked, and the last count read
  // is returned for the caller to compare.
  LONG images = 0;
  for (int i = 0; i < 1000 && images < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c->GetImagesReceived(&images);
  }
  return images;
}

// JPEG and raw parts in one stream: each picture is decoded by the decoder
// of its own codec, none is a bad frame.
TEST_F(ControlTest, AStreamOfJpegAndRawPicturesShowsEveryPicture) {
  CTestCameraOptions options;
  options.width = 160;
  options.height = 120;
  // The camera sends JPEG and raw I420 parts in one stream.
  options.mix = {EPartKind::Jpeg, EPartKind::I420};
  CTestCamera camera(options);
  ASSERT_TRUE(camera.Start());
  VideoControl* c = Make();
  CBstr url(Utf16FromUtf8(camera.Url()));
  ASSERT_EQ(c->put_URL(url.Get()), S_OK);
  ASSERT_GE(WaitForImages(c, 20), 20);
  const COverlayInput in = c->ReadOverlay();
  EXPECT_GE(in.stats.videoFrames.Total(), 20);
  // No bad frames means that no raw part was given to the JPEG decoder, or the other way round.
  EXPECT_EQ(in.stats.badFrames, 0);
  EXPECT_EQ(in.width, 160);
  EXPECT_EQ(c->put_URL(nullptr), S_OK);
  camera.Stop();
}

// After the camera goes away the overlay's rates read 0 within about two
// seconds instead of the last rate for ever.
TEST_F(ControlTest, RatesFallToZeroWhenTheCameraStops) {
  ASSERT_TRUE(Store().SetValue(kProgId + "ShowStatistics", CKeyValue::String("", "1")));
  CTestCameraOptions options;
  options.width = 160;
  options.height = 120;
  CTestCamera camera(options);
  ASSERT_TRUE(camera.Start());
  VideoControl* c = Make();
  CBstr url(Utf16FromUtf8(camera.Url()));
  ASSERT_EQ(c->put_URL(url.Get()), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a rate is measured over a second
  // More than five frames per second while the camera is live, so the later zero is a real drop.
  ASSERT_GT(c->ReadOverlay().stats.videoFrames.Act(), 5);
  camera.Stop();
  // 2.2 s leaves a margin over the about two seconds the rate takes to fall.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(c->ReadOverlay().stats.videoFrames.Act(), 0);
  BSTR overlay = nullptr;
  ASSERT_EQ(c->GetOverlayText(&overlay), S_OK);
  // The overlay text shows the current rate as 0.0 as well.
  EXPECT_NE(Text(overlay).find("Rate: Act 0.0 "), std::string::npos);
  EXPECT_EQ(c->put_URL(nullptr), S_OK);
}

TEST_F(ControlTest, ReleasingARunningControlStopsItsSession) {
  CLoopbackListener camera;
  // Made without Make, so this test owns the only reference and TearDown does not release it a
  // second time.
  VideoControl* c = new VideoControl(Store());
  c->AddRef();
  CBstr u(Utf16FromUtf8("http://127.0.0.1:" + std::to_string(camera.Port()) + "/"));
  ASSERT_EQ(c->put_URL(u.Get()), S_OK);
  EXPECT_NE(camera.NextRequest(5000), "");
  // The control is destroyed while its session is still running, with no put_URL(nullptr) first.
  EXPECT_EQ(c->Release(), 0u);  // sanitizers see any thread left behind touching freed parts
}

TEST_F(ControlTest, WindowOperationsWithoutAWindowFailCleanly) {
  VideoControl* c = Make();
  // No window has been created, so showing one and running its loop are unexpected calls.
  EXPECT_EQ(c->ShowControlWindow(TRUE), E_UNEXPECTED);
  // Destroying a window that does not exist is not an error; it reports S_FALSE.
  EXPECT_EQ(c->DestroyControlWindow(), S_FALSE);
  EXPECT_EQ(c->RunMessageLoop(), E_UNEXPECTED);
  BOOL open = 1;
  // Pumping succeeds and reports that no window is open.
  EXPECT_EQ(c->PumpMessages(0, &open), S_OK);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(c->CreateControlWindow(0, 0, 10, nullptr), E_INVALIDARG);
  // A null path is refused even though no window is needed.
  EXPECT_EQ(c->SaveSnapshot(nullptr, 10, 10), E_INVALIDARG);
  LONG n = -1;
  EXPECT_EQ(c->GetImagesReceived(&n), S_OK);
  EXPECT_EQ(n, 0);
  // A negative width is refused.
  EXPECT_EQ(c->SetExtent(-1, 5), E_INVALIDARG);
  // Headless composing works without any display.
  const std::string png = (dir_ / "idle.png").string();
  // SetUp only removed dir_, so it is created here for the snapshot file.
  std::filesystem::create_directories(dir_);
  CBstr path(Utf16FromUtf8(png));
  EXPECT_EQ(c->SaveSnapshot(path.Get(), 64, 48), S_OK);
  EXPECT_GT(std::filesystem::file_size(png), 0u);
}
}  // namespace
