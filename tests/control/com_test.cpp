/*
 * Tests for the COM compatibility layer: BSTR allocation and length rules, UTF-8 and UTF-16
 * conversion that replaces malformed input with U+FFFD, VARIANT type conversion from text and in
 * place, a table-driven IDispatch over a small property bag, and an in-memory stream. Two helpers
 * drive the dispatch tests. Text builds a VT_BSTR variant that the caller owns. Put wraps one
 * value in DISPPARAMS, invokes a property put and then clears the value, so it takes ownership of
 * whatever variant it is handed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/memory_stream.h"
#include "platform/com/variant.h"

namespace {
TEST(Bstr, LengthPrefixTerminatorAndNull) {
  // The length is given, so all five characters are copied, including the zero in the middle.
  BSTR s = SysAllocStringLen(u"ab\0cd", 5);  // embedded zero is part of the text
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  // The byte length is twice the character count: 5 UTF-16 units give 10 bytes.
  EXPECT_EQ(SysStringByteLen(s), 10u);
  // A terminator still follows the counted characters, one past the last.
  EXPECT_EQ(s[5], u'\0');
  EXPECT_EQ(BstrView(s), std::u16string_view(u"ab\0cd", 5));
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
  // Doubling 0x7FFFFFFF characters gives nearly 4 GiB of bytes, so the call must return null
  // rather than allocate.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFF), nullptr) << "byte length beyond the prefix";
}

TEST(Bstr, Utf8AndUtf16ConvertBothWaysAndRepairMalformedInput) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // Each valid case must round-trip exactly in both directions.
  const Case valid[] = {
      {"", u""},
      {"rtsp://cam/1", u"rtsp://cam/1"},
      {"\xC3\xBC\xE2\x82\xAC", u"\u00FC\u20AC"},
      {"\xF0\x9F\x93\xB7", u"\U0001F4F7"},  // outside the basic plane: a surrogate pair
  };
  for (const auto& c : valid) {
    EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8) << c.utf8;
  }
  // Malformed input is checked only from UTF-8 to UTF-16. A truncated sequence yields one U+FFFD.
  // The overlong C0 AF yields two, one for the lead byte and one for the stray continuation byte.
  const Case malformed[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},                 // cut short at the end
      {"\xE2\x82" "x", u"\uFFFDx"},        // cut short before a plain byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong lead byte
      {"\xED\xA0\x80", u"\uFFFD"},         // a surrogate written as UTF-8
      {"\xF4\x90\x80\x80", u"\uFFFD"},     // beyond U+10FFFF
  };
  // The message streams the byte count, since the raw bytes may not print.
  for (const auto& c : malformed) EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.utf8.size();
  // A lone high surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD") << "lone surrogate";
}

// The returned variant owns a new BSTR; VariantClear or Put must free it.
VARIANT Text(const char* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromUtf8(s);
  return v;
}

TEST(Variant, ChangeTypeFromText) {
  struct Case {
    const char* text;
    VARTYPE to;
    HRESULT hr;
    double value;  // the result read as a number (booleans: -1 / 0)
  };
  // Leading and trailing spaces are accepted. 2.5 gives 2 and 3.5 gives 4, so halves round to
  // even. 4294967295 fits VT_UI4, but 2147483648 is one past the VT_I4 maximum. 1e19 exceeds the
  // VT_I8 maximum of about 9.22e18. Any nonzero number, and TRUE in any case, becomes -1.
  const Case cases[] = {
      {"2", VT_R8, S_OK, 2},         {" -3.5 ", VT_R8, S_OK, -3.5},   {"+7", VT_R8, S_OK, 7},
      {"1e999", VT_R8, DISP_E_OVERFLOW, 0},                           {"nan", VT_R8, DISP_E_TYPEMISMATCH, 0},
      {"", VT_R8, DISP_E_TYPEMISMATCH, 0},                            {"2x", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"2.5", VT_I4, S_OK, 2},       {"3.5", VT_I4, S_OK, 4},         {"-1", VT_UI4, DISP_E_OVERFLOW, 0},
      {"4294967295", VT_UI4, S_OK, 4294967295.0},                     {"2147483648", VT_I4, DISP_E_OVERFLOW, 0},
      {"0", VT_BOOL, S_OK, 0},       {"1", VT_BOOL, S_OK, -1},        {"-1", VT_BOOL, S_OK, -1},
      {"TRUE", VT_BOOL, S_OK, -1},   {" false", VT_BOOL, S_OK, 0},    {"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
      {"1e19", VT_I8, DISP_E_OVERFLOW, 0},
  };
  for (const auto& c : cases) {
    // Failures are labelled with the text and the numeric target VARTYPE.
    SCOPED_TRACE(std::string(c.text) + " -> " + std::to_string(c.to));
    VARIANT in = Text(c.text), out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &in, 0, c.to), c.hr);
    if (c.hr == S_OK) {
      ASSERT_EQ(out.vt, c.to);
      VARIANT r;
      VariantInit(&r);
      // Converting every result back to VT_R8 lets a single double column check all target types.
      ASSERT_EQ(VariantChangeType(&r, &out, 0, VT_R8), S_OK);
      EXPECT_EQ(r.dblVal, c.value);
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY) << "a failed conversion leaves the target alone";
    }
    // Both variants are cleared on every path so the BSTR input is freed.
    VariantClear(&in);
    VariantClear(&out);
  }
}

TEST(Variant, ChangeTypeToTextAndInPlace) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = 1.9881;
  // Source and destination are the same variant, so this is conversion in place.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Utf8FromBstr(v.bstrVal), "1.9881");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK) << "and back, freeing the text";
  EXPECT_EQ(v.dblVal, 1.9881);
  // Overwriting vt directly is possible here because a VT_R8 owns no memory.
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  // A true boolean formats as the word "True", not as -1.
  EXPECT_EQ(Utf8FromBstr(v.bstrVal), "True");
  VariantClear(&v);
}

// A property bag with one property of each kind the control uses.
struct Bag {
  // The fields are the state that the table's accessors read and write through the captured this.
  std::u16string text = u"start";
  double number = 0;
  // The Text setter returns putResult, so a test can make a put fail after the text has already
  // been stored.
  HRESULT putResult = S_OK;
  // Each entry gives a name, a DISPID, a value type, a getter and a setter. Number has no getter,
  // so it is write-only.
  CDispatchTable table{{
      {"Text", 1, VT_BSTR,
       [this](VARIANT* r) {
         r->vt = VT_BSTR;
         // Each get returns a new BSTR copy, which the caller must free.
         r->bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
         return S_OK;
       },
       [this](const VARIANT& v) {
         text = BstrView(v.bstrVal);
         return putResult;
       }},
      {"Number", -501, VT_R8, nullptr,
       [this](const VARIANT& v) {
         number = v.dblVal;
         return S_OK;
       }},
  }};
};

// The named form labels the single argument with DISPID_PROPERTYPUT, as Automation callers do. The
// unnamed form checks that a put without that label is also accepted.
HRESULT Put(const CDispatchTable& t, DISPID id, VARIANT value, bool named = true) {
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p{&value, named ? &put : nullptr, 1, named ? 1u : 0u};
  const HRESULT hr = t.Invoke(id, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr);
  VariantClear(&value);
  return hr;
}

TEST(DispatchTable, NamesAndInvokeRules) {
  Bag bag;
  // "tEXT" resolves to the Text property, so name lookup ignores case.
  OLECHAR name1[] = u"tEXT";
  OLECHAR name2[] = u"Other";
  OLECHAR* names[] = {name1, name2};
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(bag.table.GetIDsOfNames(names, 1, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(bag.table.GetIDsOfNames(names, 2, ids), DISP_E_UNKNOWNNAME) << "properties take no named parameters";
  // A name that is not recognised gets DISPID_UNKNOWN in its slot.
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(bag.table.GetIDsOfNames(names + 1, 1, ids), DISP_E_UNKNOWNNAME);
  // A null output array is rejected with E_POINTER.
  EXPECT_EQ(bag.table.GetIDsOfNames(names, 1, nullptr), E_POINTER);

  // The put receives "2.25" as text and must convert it to the declared VT_R8 before calling the
  // setter.
  EXPECT_EQ(Put(bag.table, -501, Text("2.25")), S_OK) << "text converted to the property's type";
  EXPECT_EQ(bag.number, 2.25);
  EXPECT_EQ(Put(bag.table, -501, Text("two")), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Put(bag.table, 1, Text("unnamed put")), S_OK);
  EXPECT_EQ(bag.text, u"unnamed put");
  bag.putResult = E_FAIL;
  EXPECT_EQ(Put(bag.table, 1, Text("x")), E_FAIL) << "the accessor's failure comes back as it is";
  EXPECT_EQ(Put(bag.table, 99, Text("x")), DISP_E_MEMBERNOTFOUND);

  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The get returns "x" because the failing put above still stored the text before returning
  // putResult.
  EXPECT_EQ(bag.table.Invoke(1, DISPATCH_PROPERTYGET, &none, &result, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(BstrView(result.bstrVal), u"x");
  VariantClear(&result);
  EXPECT_EQ(bag.table.Invoke(-501, DISPATCH_PROPERTYGET, &none, &result, nullptr), DISP_E_MEMBERNOTFOUND)
      << "write-only";
  VARIANT arg = Text("a");
  DISPPARAMS one{&arg, nullptr, 1, 0};
  // A property get that carries an argument is rejected with a wrong-count error.
  EXPECT_EQ(bag.table.Invoke(1, DISPATCH_PROPERTYGET, &one, &result, nullptr), DISP_E_BADPARAMCOUNT);
  DISPPARAMS two{&arg, nullptr, 2, 0};
  // A count of two with no argument array is rejected as E_INVALIDARG.
  two.rgvarg = nullptr;
  EXPECT_EQ(bag.table.Invoke(1, DISPATCH_PROPERTYPUT, &two, nullptr, nullptr), E_INVALIDARG);
  VariantClear(&arg);
  // Null parameters and a null result are both accepted when no value is wanted.
  EXPECT_EQ(bag.table.Invoke(1, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr), S_OK) << "result not wanted";
}

TEST(MemoryStream, ReadsWhatWasWrittenAndReportsShortReads) {
  CMemoryStream* s = CMemoryStream::Create();
  ASSERT_NE(s, nullptr);
  ULONG done = 0;
  EXPECT_EQ(s->Write("abcdef", 6, &done), S_OK);
  // Seeking -4 from the end of 6 bytes places the position at 2.
  EXPECT_EQ(s->Seek(-4, STREAM_SEEK_END, nullptr), S_OK);
  char buf[8] = {};
  // The read asks for 8 bytes but only 4 remain, so it reports S_FALSE and sets done to 4.
  EXPECT_EQ(s->Read(buf, 8, &done), S_FALSE);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // A negative absolute position is rejected.
  EXPECT_EQ(s->Seek(-1, STREAM_SEEK_SET, nullptr), E_INVALIDARG);
  // Adding INT64_MIN to the current position of 6 would give a negative position, so the seek is
  // rejected.
  EXPECT_EQ(s->Seek(INT64_MIN, STREAM_SEEK_CUR, nullptr), E_INVALIDARG);
  // Create hands out exactly one reference, so this release frees the stream.
  EXPECT_EQ(s->Release(), 0u);
}
}  // namespace
