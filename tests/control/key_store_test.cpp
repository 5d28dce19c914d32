/*
 * Tests the key tree's text form and the store that keeps that text in a file. The tree tests go
 * through Parse and Serialize: case-insensitive keys and names, lines the reader cannot read that
 * are still written back, deletion, and very deep keys. The store tests cover where the file lives
 * and what happens when it is missing, empty, foreign, unreadable, too large, linked, guarded by
 * planted links, locked elsewhere or written by several writers at once. Each store test gets its
 * own directory from TempStorePath, so tests and parallel runs do not share a file.
 */
#include "platform/keystore/key_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {
// Makes a store path of its own for one test. The directory is named from the process id and the
// name, and it is wiped first, so a leftover of an earlier run with the same pid cannot change the
// outcome. The store sits two levels down and neither level is created here, so the tests that do
// not create them see the store make them itself.
std::string TempStorePath(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavrel-ks-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  return (dir / "sub" / "keystore").string();
}

TEST(KeyTree, SurvivesTheRoundTripWithAwkwardTextAndKeepsValueOrder) {
  CKeyTree tree;
  // An empty value name, and text holding a tab, a newline, a carriage return, a control byte and
  // a '%', so that the round trip exercises the escaping.
  tree.SetValue("A\\B", CKeyValue::String("", "tab\there\nnew%line\r\x01 end"));
  // The largest 32-bit value, which must come back whole.
  tree.SetValue("A\\B", CKeyValue::Number("Count", 4294967295u));
  tree.SetValue("A\\B", CKeyValue::String("x", "Gr\xC3\xBC\xC3\x9F" "e"));
  // Because keys and names compare without case, this replaces "Count" where it stands: the key
  // keeps three values in their first order, and index 1 keeps the name as first written but holds
  // 7.
  tree.SetValue("a\\b", CKeyValue::Number("count", 7));  // same key and name, other case: replaced in place
  // A key with no values, which must still be written and read back.
  tree.CreateKey("Empty\\Key");

  const CKeyTree back = CKeyTree::Parse(tree.Serialize());
  EXPECT_EQ(back, tree);
  const auto* values = back.Values("A\\B");
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->size(), 3u);
  EXPECT_EQ((*values)[1], CKeyValue::Number("Count", 7));
  // "A" was never set, yet it exists as the parent of "A\B".
  EXPECT_TRUE(back.Exists("A")) << "parents exist";
  EXPECT_TRUE(back.Exists("empty\\KEY"));
}

// Each case gives damaged text and the number of keys and of values of "K" that should still be
// read from it.
TEST(KeyTree, DamagedTextLosesOnlyTheDamagedLines) {
  struct Case {
    const char* text;
    size_t keys;       // keys read
    size_t firstVals;  // values of key "K"
  };
  // The cases, in order: empty text; a missing header, which reads nothing even with a valid K
  // line; a value before any key, which is dropped; numbers with trailing text, beyond 32 bits or
  // empty; bad or cut-off % escapes next to a valid one; a bad key, an unknown type and a missing
  // text field; and CRLF line ends.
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
    // Values gives nullptr for a key that was not read, which counts here as no values.
    const auto* values = tree.Values("K");
    EXPECT_EQ(values ? values->size() : 0u, c.firstVals);
  }
}

// What this reader cannot read (damage, or a later version's lines) is kept
// as it was and written back where it still cannot be read.
TEST(KeyTree, LinesItCannotReadSurviveEveryWriteVerbatim) {
  // One valid key A, and around it a value before any key, a value of unknown type with CRLF, a
  // comment, a key with a bad escape together with its value, a number that cannot be read, and a
  // key line with three fields.
  const std::string text =
      "tavrel-keystore 1\n"
      "V\t\tS\torphan before any key\n"
      "K\tA\n"
      "V\tx\tS\tone\n"
      "V\tblob\tB\t00ff\r\n"
      "# a note about A\n"
      "K\tbad%zz\n"
      "V\ty\tS\tbelongs to the bad key\n"
      "K\tB\n"
      "V\tn\tN\t12x\n"
      "K\ta\tthree fields\n";
  // Only A and B are read. The key with the bad escape and the key line with three fields are not
  // read.
  CKeyTree tree = CKeyTree::Parse(text);
  EXPECT_EQ(tree.Keys().size(), 2u);
  EXPECT_EQ(tree.Value("A", "x"), CKeyValue::String("x", "one"));
  // Changes to the tree, so that writing it has something new to place next to the kept lines.
  tree.SetValue("A", CKeyValue::Number("new", 5));
  tree.SetValue("C", CKeyValue::String("", "c"));
  const std::string written = tree.Serialize();
  // Each kept line must come back byte for byte, including its CRLF end.
  for (const char* line : {"V\t\tS\torphan before any key\n", "V\tblob\tB\t00ff\r\n", "# a note about A\n",
                           "K\tbad%zz\n", "V\ty\tS\tbelongs to the bad key\n", "V\tn\tN\t12x\n",
                           "K\ta\tthree fields\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
  // A's unknown value and note stay with A; nothing kept becomes readable.
  EXPECT_LT(written.find("V\tblob"), written.find("K\tB\n"));
  // A's kept lines stay inside A's block, after "K\tA" and before "K\tB".
  EXPECT_GT(written.find("V\tblob"), written.find("K\tA\n"));
  const CKeyTree back = CKeyTree::Parse(written);
  EXPECT_EQ(back, tree);
  // A, B and C: the kept key lines still are not read as keys.
  EXPECT_EQ(back.Keys().size(), 3u);
  EXPECT_FALSE(back.Value("A", "y")) << "the bad key's value did not move to A";
  // Parsing the output again and writing it once more gives the same text, so the kept lines
  // neither move nor pile up over repeated writes.
  EXPECT_EQ(CKeyTree::Parse(back.Serialize()).Serialize(), written) << "stable over many writes";
}

// DeleteTree matches without case and removes only the key and its subkeys; "Root\AB" shares the
// text prefix "Root\A" but is not a subkey, so it stays. DeleteKeyIfEmpty refuses a key that has
// either subkeys or values.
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

// A key 20000 levels deep. Its path has 4 + 2 × 20000 = 40004 characters. Writing every parent on
// a line of its own would take about 400 million characters.
TEST(KeyTree, ADeepKeyTakesTextInProportionToItsPath) {
  std::string path = "Root";
  for (int i = 0; i < 20000; ++i) path += "\\k";
  CKeyTree tree;
  tree.SetValue(path, CKeyValue::Number("", 1));
  const std::string text = tree.Serialize();
  // One line for the key and the header fit within the path's length plus 64, which is only
  // possible if parents are not written.
  EXPECT_LT(text.size(), path.size() + 64) << "one line for the key, its parents implied";
  const CKeyTree back = CKeyTree::Parse(text);
  EXPECT_EQ(back, tree);
  // The first 5001 characters are "Root" and 2498 "\k" steps (5000 characters) plus one more
  // backslash. The check therefore also needs Exists to accept a path that ends in a separator.
  EXPECT_TRUE(back.Exists(path.substr(0, 5001)));
  EXPECT_EQ(back.Value(path, ""), CKeyValue::Number("", 1));
}

// Files written before listed every parent on a line of its own, each with
// its full path: they read the same, and shrink on the next write.
TEST(KeyStore, FilesListingEveryParentReadTheSameAndShrink) {
  const std::string storePath = TempStorePath("parents");
  std::string text = "tavrel-keystore 1\n";
  std::string path;
  for (int depth = 0; depth < 1000; ++depth) {
    path += depth ? "\\k" : "Root";
    text += "K\t" + path + "\n";
  }
  text += "V\t\tS\tdeep\n";
  std::filesystem::create_directories(std::filesystem::path(storePath).parent_path());
  std::ofstream(storePath, std::ios::binary) << text;
  ASSERT_GT(text.size(), 1000000u);

  CKeyStore store(storePath);
  EXPECT_EQ(store.Load().Value(path, ""), CKeyValue::String("", "deep"));
  // Depth 2, written in other cases, which shows that the parents read from the old lines match
  // without case.
  EXPECT_TRUE(store.Load().Exists("root\\K\\k"));
  // Any write rewrites the whole file in the compact form. The limit of 2 × 2002 + 100 = 4104
  // bytes leaves room only for the deep key's line, "Other" and the header.
  ASSERT_TRUE(store.SetValue("Other", CKeyValue::Number("", 2)));
  EXPECT_LT(std::filesystem::file_size(storePath), 2 * path.size() + 100);
  const CKeyTree after = store.Load();
  EXPECT_EQ(after.Value(path, ""), CKeyValue::String("", "deep"));
  EXPECT_EQ(after.Value("Other", ""), CKeyValue::Number("", 2));
  // The 1000 keys of the chain, each listed by Keys, and "Other".
  EXPECT_EQ(after.Keys().size(), 1001u);
}

// The store's own variable comes first. Then comes XDG_CONFIG_HOME with "/tavrel/keystore" added,
// and then HOME with "/.config/tavrel/keystore".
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

TEST(KeyStore, MissingFileReadsEmptyAndIsCreatedOnWrite) {
  const std::string path = TempStorePath("missing");
  CKeyStore store(path);
  // A missing file is an empty tree, not an error. Neither the store nor its directories exist
  // yet.
  EXPECT_TRUE(store.Load().Keys().empty());
  EXPECT_FALSE(store.EnumValue("K", 0));
  // The first write creates both missing directory levels and the file.
  ASSERT_TRUE(store.SetValue("K", CKeyValue::Number("", 5)));
  EXPECT_EQ(store.EnumValue("K", 0), CKeyValue::Number("", 5));
  EXPECT_FALSE(store.ReadOnly());
  // No temporary files are left behind.
  size_t files = 0;
  // Temporary files are named with ".tmp." inside them, as the planted-link test also assumes, so
  // any left behind would show here.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    ++files;
    EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
  }
  EXPECT_EQ(files, 2u) << "the store and its lock file";
}

// Reads a whole file as raw bytes. If the file cannot be opened, the result is empty.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file the store cannot read would lose every key if it were replaced.
TEST(KeyStore, AFileItDoesNotRecogniseIsNeverOverwritten) {
  // A valid store body. Each case puts something before its header, so the header is no longer on
  // the first line.
  const std::string header = "tavrel-keystore 1\nK\tTavrelIPCam1.VideoControl.2\\MaxFrames\nV\t\tN\t50\n";
  const struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + header},
      {"comment first", "# my camera settings\n" + header},
      {"garbage", std::string("\0\xff\xfe garbage\n\n\t\t", 14)},
      {"blank first line", "\n" + header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempStorePath("foreign");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << c.text;
    CKeyStore store(path);
    EXPECT_TRUE(store.Load().Keys().empty());
    // Nothing is read, the write is refused, and the store becomes read-only with a reason that
    // says why.
    EXPECT_FALSE(store.SetValue("K", CKeyValue::Number("", 5)));
    EXPECT_TRUE(store.ReadOnly());
    EXPECT_NE(store.ReadOnlyReason().find("not recognised"), std::string::npos) << store.ReadOnlyReason();
    EXPECT_FALSE(store.CreateKey("Other")) << "stays read-only";
    // The foreign file is left exactly as it was.
    EXPECT_EQ(ReadBytes(path), c.text);
  }
}

// Unlike a blank first line, which is refused above, a file of zero bytes counts as an empty store
// and may be written.
TEST(KeyStore, AnEmptyFileIsAnEmptyStore) {
  const std::string path = TempStorePath("empty");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).flush();
  CKeyStore store(path);
  ASSERT_TRUE(store.SetValue("K", CKeyValue::Number("", 5)));
  EXPECT_FALSE(store.ReadOnly());
  EXPECT_EQ(store.EnumValue("K", 0), CKeyValue::Number("", 5));
}

TEST(KeyStore, AFileThatCannotBeReadIsNeverOverwritten) {
  {
    const std::string path = TempStorePath("directory");
    // A directory at the store's path can be opened, but reading it fails. This must make the
    // store read-only and must not look like a missing file.
    std::filesystem::create_directories(path);  // opens, but every read fails
    CKeyStore store(path);
    EXPECT_FALSE(store.SetValue("K", CKeyValue::Number("", 5)));
    EXPECT_TRUE(store.ReadOnly());
    EXPECT_NE(store.ReadOnlyReason().find("cannot be read"), std::string::npos) << store.ReadOnlyReason();
  }
  // Root can read the file despite its mode, so the second half would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = TempStorePath("unreadable");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string text = "tavrel-keystore 1\nK\tKept\n";
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, std::filesystem::perms::none);
  CKeyStore store(path);
  EXPECT_FALSE(store.SetValue("K", CKeyValue::Number("", 5)));
  EXPECT_TRUE(store.ReadOnly());
  // Gives read access back, only so that the bytes can be compared.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(ReadBytes(path), text);
}

TEST(KeyStore, AnUnwritablePlaceFailsWithoutHarm) {
  // Nothing can be created under /proc/self, so the write fails. Loading afterwards still gives an
  // empty tree rather than an error.
  CKeyStore store("/proc/self/no-such-dir/keystore");
  EXPECT_FALSE(store.SetValue("K", CKeyValue::Number("", 1)));
  EXPECT_TRUE(store.Load().Keys().empty());
}

std::string Header() { return "tavrel-keystore 1\n"; }

TEST(KeyStore, WritesKeepTheLinesItCannotRead) {
  const std::string path = TempStorePath("unread");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // A value type this reader does not know. It must be kept with its key.
  const std::string later = "V\tcolour\tRGB\t12,34,56";  // what a later version might write
  std::ofstream(path, std::ios::binary) << Header() << "K\tCam\n" << later << "\n";
  CKeyStore store(path);
  ASSERT_TRUE(store.SetValue("Cam", CKeyValue::Number("", 1)));
  ASSERT_TRUE(store.SetValue("Other", CKeyValue::Number("", 2)));
  const std::string text = ReadBytes(path);
  // The new value is written after the key's line and before the kept line, and the kept line
  // stays in Cam's block.
  EXPECT_NE(text.find("K\tCam\nV\t\tN\t1\n" + later + "\n"), std::string::npos) << text;
  EXPECT_EQ(store.Load().Value("Other", ""), CKeyValue::Number("", 2));
}

// A store kept as a link (in a dotfiles folder, say) stays a link, and the
// file it names gets the change.
TEST(KeyStore, ALinkedStoreIsWrittenThroughToItsTarget) {
  const std::string path = TempStorePath("linked");
  // The layout: root/sub/keystore is a link to hop, and hop is a relative link to
  // ../dotfiles/keystore, resolved from root/sub.
  const auto root = std::filesystem::path(path).parent_path().parent_path();
  const auto dotfiles = root / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(dotfiles / "keystore", std::ios::binary) << Header() << "K\tKept\nV\t\tS\tyes\n";
  // Relative, and through a second link.
  std::filesystem::create_symlink("../dotfiles/keystore", root / "sub" / "hop");
  std::filesystem::create_symlink("hop", path);
  CKeyStore store(path);
  ASSERT_TRUE(store.SetValue("New", CKeyValue::Number("", 3)));
  // Writing must not replace either link with a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::is_symlink(root / "sub" / "hop"));
  const CKeyTree target = CKeyStore((dotfiles / "keystore").string()).Load();
  EXPECT_EQ(target.Value("New", ""), CKeyValue::Number("", 3));
  EXPECT_EQ(target.Value("Kept", ""), CKeyValue::String("", "yes"));
  // The lock file is made next to the resolved target, not next to the link.
  EXPECT_TRUE(std::filesystem::exists(dotfiles / "keystore.lock")) << "the lock sits beside the file written";
  // A link that names no file yet: the file is made where it points.
  const std::string dangling = TempStorePath("dangling");
  std::filesystem::create_directories(std::filesystem::path(dangling).parent_path());
  // A dangling relative link. The store must create the file at "real-store" in the same directory
  // and keep the link.
  std::filesystem::create_symlink("real-store", dangling);
  ASSERT_TRUE(CKeyStore(dangling).SetValue("K", CKeyValue::Number("", 4)));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(CKeyStore(std::filesystem::path(dangling).parent_path() / "real-store").Load().Value("K", ""),
            CKeyValue::Number("", 4));
}

// Links planted where the store puts its lock and temporary files are never
// followed: nothing is written where they point, and the change fails.
TEST(KeyStore, LinksPlantedAsLockOrTemporaryFileAreNotFollowed) {
  // Runs once with the lock path planted and once with the temporary names planted.
  for (const bool lockFile : {true, false}) {
    SCOPED_TRACE(lockFile ? "lock file" : "temporary files");
    const std::string path = TempStorePath(lockFile ? "planted-lock" : "planted-temp");
    const auto dir = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(dir);
    const auto victim = dir / "victim";
    if (lockFile) {
      // The lock path is a link to a file that does not exist. Following it would create the
      // victim.
      std::filesystem::create_symlink(victim, path + ".lock");
    } else {
      // Every name the next writes of this process can take.
      for (int n = 1; n <= 1000; ++n)
        std::filesystem::create_symlink(victim, path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(n));
    }
    CKeyStore store(path);
    // In both runs the write fails, the victim is never created, and the store file is not created
    // either.
    EXPECT_FALSE(store.SetValue("K", CKeyValue::Number("", 1)));
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(KeyStore, AFileLargerThanAnyStoreIsNeitherReadNorOverwritten) {
  const std::string path = TempStorePath("large");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out << Header() << "K\tKey\nV\t\tS\tvalue\n";
    const std::string filler(1 << 20, 'x');
    // Writes lines of about 1 MiB each, one more than the size limit holds in MiB, so the file
    // passes kMaxFileBytes. The valid key comes first, yet the store must not read even that much.
    for (size_t i = 0; i <= CKeyStore::kMaxFileBytes >> 20; ++i) out << "# " << filler << "\n";
  }
  const auto size = std::filesystem::file_size(path);
  ASSERT_GT(size, CKeyStore::kMaxFileBytes);
  CKeyStore store(path);
  EXPECT_TRUE(store.Load().Keys().empty());
  EXPECT_FALSE(store.SetValue("K", CKeyValue::Number("", 5)));
  EXPECT_TRUE(store.ReadOnly());
  EXPECT_NE(store.ReadOnlyReason().find("too large"), std::string::npos) << store.ReadOnlyReason();
  // The file's size is unchanged, so nothing was written into it.
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

// A writer that keeps the lock (hung, or stopped in a debugger) costs the
// others a few seconds once, not their life.
TEST(KeyStore, ALockHeldElsewhereIsWaitedForBrieflyThenTheStoreIsReadOnly) {
  const std::string path = TempStorePath("held");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << Header() << "K\tKept\n";
  // flock locks belong to the open file description, so this descriptor blocks the store's own
  // lock on the same file even though both are in one process.
  const int held = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  CKeyStore store(path);
  // Shortens the wait to 300 ms so that the test stays quick.
  store.SetLockWait(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  // Runs the write on another thread, so that a wait that never ends shows up as a failed check
  // instead of a hung test.
  auto write = std::async(std::launch::async, [&] { return store.SetValue("K", CKeyValue::Number("", 1)); });
  const bool ended = write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ::close(held);  // lets a writer that waits without end go
  ASSERT_TRUE(ended) << "the wait for the lock has no end";
  EXPECT_FALSE(write.get());
  // 280 ms rather than 300 ms allows for clock and timer slack. The write must have waited about
  // as long as it was allowed to.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));
  EXPECT_TRUE(store.ReadOnly());
  EXPECT_NE(store.ReadOnlyReason().find("locked"), std::string::npos) << store.ReadOnlyReason();
  const auto again = std::chrono::steady_clock::now();
  // Once a store is read-only, it refuses later writes at once, under 100 ms, without waiting for
  // the lock again.
  EXPECT_FALSE(store.SetValue("K", CKeyValue::Number("", 2))) << "read-only for the rest of its life";
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(100));
  // The held lock means the file was never touched.
  EXPECT_EQ(ReadBytes(path), Header() + "K\tKept\n");
  // Once the lock is free, a new store writes again.
  EXPECT_TRUE(CKeyStore(path).SetValue("K", CKeyValue::Number("", 3)));
}

// Every writer adds its own keys; with lost updates some would be missing.
void WriteKeys(const std::string& path, const std::string& who, int count) {
  // Each writer has a store object of its own, and each SetValue is a full write to the file. The
  // results are not checked here; the final load checks them all.
  CKeyStore store(path);
  for (int i = 0; i < count; ++i) store.SetValue(who + "\\" + std::to_string(i), CKeyValue::Number("", uint32_t(i)));
}

// Two forked processes and two threads each write 40 keys of their own, 160 in all. Every key must
// be there at the end.
TEST(KeyStore, ConcurrentWritersLoseNothing) {
  const std::string path = TempStorePath("concurrent");
  constexpr int kCount = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    // The children are forked before any thread of this test starts, so each child begins with a
    // single thread.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child leaves with _exit, so gtest's exit handlers and destructors run only in the
      // parent.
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
    // A child that crashed or failed shows here, since its own checks do not reach the parent.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A fresh store reads the final file. All 160 keys must be in it with their values.
  const CKeyTree tree = CKeyStore(path).Load();
  for (const char* who : {"proc0", "proc1", "threadA", "threadB"}) {
    for (int i = 0; i < kCount; ++i) {
      const std::string key = std::string(who) + "\\" + std::to_string(i);
      EXPECT_EQ(tree.Value(key, ""), CKeyValue::Number("", uint32_t(i))) << key;
    }
  }
}
}  // namespace
