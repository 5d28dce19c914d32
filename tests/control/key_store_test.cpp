#include "platform/keystore/key_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string TempStorePath(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavrel-ks-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  return (dir / "sub" / "keystore").string();
}

TEST(KeyTree, SurvivesTheRoundTripWithAwkwardTextAndKeepsValueOrder) {
  CKeyTree tree;
  tree.SetValue("A\\B", CKeyValue::String("", "tab\there\nnew%line\r\x01 end"));
  tree.SetValue("A\\B", CKeyValue::Number("Count", 4294967295u));
  tree.SetValue("A\\B", CKeyValue::String("x", "Gr\xC3\xBC\xC3\x9F" "e"));
  tree.SetValue("a\\b", CKeyValue::Number("count", 7));  // same key and name, other case: replaced in place
  tree.CreateKey("Empty\\Key");

  const CKeyTree back = CKeyTree::Parse(tree.Serialize());
  EXPECT_EQ(back, tree);
  const auto* values = back.Values("A\\B");
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->size(), 3u);
  EXPECT_EQ((*values)[1], CKeyValue::Number("Count", 7));
  EXPECT_TRUE(back.Exists("A")) << "parents exist";
  EXPECT_TRUE(back.Exists("empty\\KEY"));
}

TEST(KeyTree, DamagedTextLosesOnlyTheDamagedLines) {
  struct Case {
    const char* text;
    size_t keys;       // keys read
    size_t firstVals;  // values of key "K"
  };
  const Case cases[] = {
      {"", 0, 0},
      {"not a store\nK\tK\n", 0, 0},
      {"tavrel-keystore 1\nV\t\tS\torphan\nK\tK\nV\t\tS\tok\n", 1, 1},
      {"tavrel-keystore 1\nK\tK\nV\t\tN\t12x\nV\t\tN\t99999999999\nV\t\tN\t\nV\t\tS\tok\n", 1, 1},
      {"tavrel-keystore 1\nK\tK\nV\t%zz\tS\tbad escape\nV\ta\tS\t%4\nV\tb\tS\tfine%41\n", 1, 1},
      {"tavrel-keystore 1\nK\t\\\\\\\nK\tK\nV\ta\tQ\tunknown type\nV\tb\tS\n", 1, 0},
      {"tavrel-keystore 1\r\nK\tK\r\nV\t\tS\tcrlf\r\n", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CKeyTree tree = CKeyTree::Parse(c.text);
    EXPECT_EQ(tree.Keys().size(), c.keys);
    const auto* values = tree.Values("K");
    EXPECT_EQ(values ? values->size() : 0u, c.firstVals);
  }
}

TEST(KeyTree, DeleteTreeAndDeleteIfEmptyTouchOnlyTheirKeys) {
  CKeyTree tree;
  tree.SetValue("Root\\A\\Deep", CKeyValue::String("", "1"));
  tree.SetValue("Root\\AB", CKeyValue::String("", "sibling with a common prefix"));
  tree.CreateKey("Root\\Empty");
  tree.DeleteTree("root\\a");
  EXPECT_FALSE(tree.Exists("Root\\A"));
  EXPECT_FALSE(tree.Exists("Root\\A\\Deep"));
  EXPECT_TRUE(tree.Exists("Root\\AB"));
  EXPECT_FALSE(tree.DeleteKeyIfEmpty("Root")) << "has subkeys";
  EXPECT_FALSE(tree.DeleteKeyIfEmpty("Root\\AB")) << "has a value";
  EXPECT_TRUE(tree.DeleteKeyIfEmpty("Root\\Empty"));
}

TEST(KeyStore, PathComesFromTheEnvironmentThenXdgThenHome) {
  const char* saved = std::getenv(CKeyStore::kPathVariable);
  const std::string keep = saved ? saved : "";
  ::setenv(CKeyStore::kPathVariable, "/tmp/somewhere/store", 1);
  EXPECT_EQ(CKeyStore::DefaultPath(), "/tmp/somewhere/store");
  ::unsetenv(CKeyStore::kPathVariable);
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(CKeyStore::DefaultPath(), "/tmp/xdg/tavrel/keystore");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/tmp/home", 1);
  EXPECT_EQ(CKeyStore::DefaultPath(), "/tmp/home/.config/tavrel/keystore");
  if (saved) ::setenv(CKeyStore::kPathVariable, keep.c_str(), 1);
}

TEST(KeyStore, MissingOrCorruptFileReadsEmptyAndIsReplacedOnWrite) {
  const std::string path = TempStorePath("corrupt");
  CKeyStore store(path);
  EXPECT_TRUE(store.Load().Keys().empty());
  EXPECT_FALSE(store.EnumValue("K", 0));
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string("\0\xff\xfe garbage\n\n\t\t", 14);
  EXPECT_TRUE(store.Load().Keys().empty());
  ASSERT_TRUE(store.SetValue("K", CKeyValue::Number("", 5)));
  EXPECT_EQ(store.EnumValue("K", 0), CKeyValue::Number("", 5));
  // No temporary files are left behind.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    ++files;
    EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
  }
  EXPECT_EQ(files, 2u) << "the store and its lock file";
}

TEST(KeyStore, AnUnwritablePlaceFailsWithoutHarm) {
  CKeyStore store("/proc/self/no-such-dir/keystore");
  EXPECT_FALSE(store.SetValue("K", CKeyValue::Number("", 1)));
  EXPECT_TRUE(store.Load().Keys().empty());
}

// Every writer adds its own keys; with lost updates some would be missing.
void WriteKeys(const std::string& path, const std::string& who, int count) {
  CKeyStore store(path);
  for (int i = 0; i < count; ++i) store.SetValue(who + "\\" + std::to_string(i), CKeyValue::Number("", uint32_t(i)));
}

TEST(KeyStore, ConcurrentWritersLoseNothing) {
  const std::string path = TempStorePath("concurrent");
  constexpr int kCount = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      WriteKeys(path, "proc" + std::to_string(p), kCount);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  std::thread t1(WriteKeys, path, "threadA", kCount);
  std::thread t2(WriteKeys, path, "threadB", kCount);
  t1.join();
  t2.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const CKeyTree tree = CKeyStore(path).Load();
  for (const char* who : {"proc0", "proc1", "threadA", "threadB"}) {
    for (int i = 0; i < kCount; ++i) {
      const std::string key = std::string(who) + "\\" + std::to_string(i);
      EXPECT_EQ(tree.Value(key, ""), CKeyValue::Number("", uint32_t(i))) << key;
    }
  }
}
}  // namespace
