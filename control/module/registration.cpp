/*
 * Describes the control's registry entries as trees of CRegistryEntry and applies them to the key
 * store. ClassEntries covers the two ProgIDs and the class key, and TypeLibraryEntries covers the
 * type library and its two interfaces. Write creates each tree parent first, and Remove takes it
 * apart children first. Register and Unregister each run the class entries and then the type
 * library entries, each set in its own store Update.
 */
#include "control/module/registration.h"

#include <filesystem>

#include "control/module/guids.h"
#include "control/module/video_control_settings.h"

namespace {
using ERemove = CRegistryEntry::ERemove;

constexpr const char* kFriendlyName = "VideoControl Object";
constexpr const char* kVersionIndependentProgId = "TavrelIPCam1.VideoControl";
// The standard marshaller of automation interfaces and of dispinterfaces.
constexpr const char* kProxyStubOleAutomation = "{00020424-0000-0000-C000-000000000046}";
constexpr const char* kProxyStubDispatch = "{00020420-0000-0000-C000-000000000046}";

// Parent keys are created before their subkeys, with a backslash joining the path. A ForceRemove
// key is deleted before it is written again, so subkeys left from an earlier registration do not
// survive.
void Write(CKeyTree& tree, const std::string& parent, const CRegistryEntry& e) {
  const std::string path = parent.empty() ? e.name : parent + "\\" + e.name;
  if (e.remove == ERemove::ForceRemove) tree.DeleteTree(path);
  tree.CreateKey(path);
  if (e.defaultValue) tree.SetValue(path, CKeyValue::String("", *e.defaultValue));
  for (const auto& [name, value] : e.namedValues) tree.SetValue(path, CKeyValue::String(name, value));
  for (const auto& sub : e.subkeys) Write(tree, path, sub);
}

// A key that is missing stops the walk, so its subkeys are not visited.
void Remove(CKeyTree& tree, const std::string& parent, const CRegistryEntry& e) {
  const std::string path = parent.empty() ? e.name : parent + "\\" + e.name;
  if (!tree.Exists(path)) return;
  if (e.remove == ERemove::ForceRemove) {
    tree.DeleteTree(path);
    return;
  }
  // Subkeys go first so that a Normal key may be empty by the time it is checked. A NoRemove key
  // still has its listed subkeys removed, but it keeps itself and its values.
  for (const auto& sub : e.subkeys) Remove(tree, path, sub);
  if (e.remove == ERemove::NoRemove) return;
  if (e.defaultValue) tree.DeleteValue(path, "");
  for (const auto& [name, value] : e.namedValues) tree.DeleteValue(path, name);
  // Values and subkeys that the script does not list keep the key alive. This is how settings
  // below a ProgID survive unregistration.
  tree.DeleteKeyIfEmpty(path);
}
}  // namespace

CControlRegistrar::CControlRegistrar(CKeyStore& store, std::string modulePath)
    : store_(store), modulePath_(std::move(modulePath)) {}

std::vector<CRegistryEntry> CControlRegistrar::ClassEntries() const {
  const std::string clsid = StringFromGuid(CLSID_VideoControl);
  const std::string progId = CVideoControlSettings::kProgId;
  CRegistryEntry classKey{clsid, kFriendlyName, {{"AppID", StringFromGuid(APPID_TavrelIPCam)}}, ERemove::ForceRemove,
                          {}};
  // The whole class key is ForceRemove, so unregistration deletes it with everything below it,
  // whatever its subkeys say.
  classKey.subkeys = {
      {"ProgID", progId, {}, ERemove::Normal, {}},
      {"VersionIndependentProgID", kVersionIndependentProgId, {}, ERemove::Normal, {}},
      {"InprocServer32", modulePath_, {{"ThreadingModel", "apartment"}}, ERemove::Normal, {}},
      {"Control", std::nullopt, {}, ERemove::ForceRemove, {}},
      {"ToolboxBitmap32", modulePath_ + ", 1", {}, ERemove::ForceRemove, {}},
      {"MiscStatus", "0", {}, ERemove::Normal, {{"1", "131473", {}, ERemove::Normal, {}}}},
      {"TypeLib", StringFromGuid(LIBID_TavrelIPCam), {}, ERemove::Normal, {}},
      {"Version", "1.0", {}, ERemove::Normal, {}},
  };
  // The shared "CLSID" root is NoRemove: only this control's key below it is touched. The two
  // ProgID keys are Normal, so they go only once they are empty.
  return {
      {progId, kFriendlyName, {}, ERemove::Normal, {{"CLSID", clsid, {}, ERemove::Normal, {}}}},
      {kVersionIndependentProgId,
       kFriendlyName,
       {},
       ERemove::Normal,
       {{"CLSID", clsid, {}, ERemove::Normal, {}}, {"CurVer", progId, {}, ERemove::Normal, {}}}},
      {"CLSID", std::nullopt, {}, ERemove::NoRemove, {classKey}},
  };
}

std::vector<CRegistryEntry> CControlRegistrar::TypeLibraryEntries() const {
  const std::string libid = StringFromGuid(LIBID_TavrelIPCam);
  // The help directory is the directory holding the module, or empty when the module path is
  // empty.
  const std::string helpDir = std::filesystem::path(modulePath_).parent_path().string();
  // Each interface key is ForceRemove, so unregistration drops its proxy/stub and type library
  // subkeys together with it.
  const auto interfaceKey = [&](const IID& iid, const char* name, const char* proxyStub) {
    return CRegistryEntry{StringFromGuid(iid),
                          name,
                          {},
                          ERemove::ForceRemove,
                          {{"ProxyStubClsid", proxyStub, {}, ERemove::Normal, {}},
                           {"ProxyStubClsid32", proxyStub, {}, ERemove::Normal, {}},
                           {"TypeLib", libid, {{"Version", "1.2"}}, ERemove::Normal, {}}}};
  };
  CRegistryEntry version{"1.2",
                         "TavrelIPCam 1.2 Type Library",
                         {},
                         ERemove::ForceRemove,
                         {{"0", std::nullopt, {}, ERemove::Normal, {{"linux64", modulePath_, {}, ERemove::Normal, {}}}},
                          {"FLAGS", "0", {}, ERemove::Normal, {}},
                          {"HELPDIR", helpDir, {}, ERemove::Normal, {}}}};
  // The LIBID key is Normal and its "1.2" subkey is ForceRemove. So unregistration removes this
  // version and leaves the LIBID key only if another version is still under it.
  return {
      {"TypeLib", std::nullopt, {}, ERemove::NoRemove, {{libid, std::nullopt, {}, ERemove::Normal, {version}}}},
      {"Interface",
       std::nullopt,
       {},
       ERemove::NoRemove,
       {interfaceKey(IID_ITavrelVideoControl, "ITavrelVideoControl", kProxyStubOleAutomation),
        interfaceKey(DIID__ITavrelVideoControlEvents, "_ITavrelVideoControlEvents", kProxyStubDispatch)}},
  };
}

HRESULT CControlRegistrar::Register() {
  const auto classes = ClassEntries();
  const auto typeLib = TypeLibraryEntries();
  if (!store_.Update([&](CKeyTree& tree) {
        for (const auto& e : classes) Write(tree, "", e);
      }))
    return SELFREG_E_CLASS;
  if (!store_.Update([&](CKeyTree& tree) {
        for (const auto& e : typeLib) Write(tree, "", e);
      }))
    return SELFREG_E_TYPELIB;
  return S_OK;
}

HRESULT CControlRegistrar::Unregister() {
  const auto classes = ClassEntries();
  const auto typeLib = TypeLibraryEntries();
  HRESULT first = S_OK;
  // Unlike Register, both sets are always attempted. If class removal fails, the result stays
  // SELFREG_E_CLASS even when the type library fails as well.
  if (!store_.Update([&](CKeyTree& tree) {
        for (const auto& e : classes) Remove(tree, "", e);
      }))
    first = SELFREG_E_CLASS;
  if (!store_.Update([&](CKeyTree& tree) {
        for (const auto& e : typeLib) Remove(tree, "", e);
      }) &&
      first == S_OK)
    first = SELFREG_E_TYPELIB;
  return first;
}
