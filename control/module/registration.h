#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_types.h"
#include "platform/keystore/key_store.h"

// One key of a registration script and what unregistration does with it:
// Normal keys lose the values and subkeys the script lists and go when left
// empty; NoRemove keys stay; ForceRemove keys go with everything below them
// (and are cleared before they are written).
struct CRegistryEntry {
  enum class ERemove { Normal, NoRemove, ForceRemove };
  std::string name;
  std::optional<std::string> defaultValue;
  std::vector<std::pair<std::string, std::string>> namedValues;
  ERemove remove = ERemove::Normal;
  std::vector<CRegistryEntry> subkeys;
};

// Writes and removes the control's class entries (ProgIDs, class key) and its
// type library's entries in the key store. The settings keys below the
// ProgID are not the registrar's and survive unregistration.
class CControlRegistrar {
 public:
  CControlRegistrar(CKeyStore& store, std::string modulePath);

  // The first failure (SELFREG_E_CLASS, SELFREG_E_TYPELIB), else S_OK.
  HRESULT Register();
  HRESULT Unregister();

  // The scripts with their placeholders already replaced.
  std::vector<CRegistryEntry> ClassEntries() const;
  std::vector<CRegistryEntry> TypeLibraryEntries() const;

 private:
  CKeyStore& store_;
  std::string modulePath_;
};
