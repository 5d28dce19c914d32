// The key store file is read back from disk, where anything may have
// happened to it: parsing must never fail hard, and what it reads must
// survive its own round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/keystore/key_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const CKeyTree tree = CKeyTree::Parse(text);
  if (CKeyTree::Parse(tree.Serialize()) != tree) std::abort();
  return 0;
}
