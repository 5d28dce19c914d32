// A host hands the control saved property bytes it may not have written
// itself; text crosses the boundary in both encodings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/module/persisted_properties.h"
#include "platform/com/bstr.h"
#include "platform/com/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMemoryStream* in = CMemoryStream::Create(std::vector<uint8_t>(data, data + size));
  if (!in) return 0;
  CPersistedProperties p;
  if (SUCCEEDED(p.Load(in))) {
    CMemoryStream* out = CMemoryStream::Create();
    if (FAILED(p.Save(out)) || out->Data().size() != p.SavedSize()) std::abort();
    out->Seek(0, STREAM_SEEK_SET, nullptr);
    CPersistedProperties back;
    if (FAILED(back.Load(out)) || !(back == p)) std::abort();
    out->Release();
  }
  in->Release();

  // Well-formed UTF-8 produced from any UTF-16 converts back unchanged.
  const std::string utf8(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = Utf16FromUtf8(utf8);
  if (Utf16FromUtf8(Utf8FromUtf16(wide)) != wide) std::abort();
  return 0;
}
