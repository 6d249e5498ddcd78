/*
 * Tests the storage scan against a temporary home folder that ScanFixture builds and points the
 * environment at. The tests cover the home walk's categories, folder credits and large files, hard
 * links, mounts and Trash folders, the time budget, options read from the environment, step
 * failures and progress, the purgeable query and Spotlight tools (faked by shell scripts placed
 * first on PATH), and the final assembly of totals. Most tests build a scan with newStorageScan,
 * run one phase directly, read its fields and then close the scan's pool. Whole-scan tests call
 * ScanStorage, which also writes storage.json into the fixture's state folder.
 */
#include "storage/storage_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "harness.h"
#include "platform/procs.h"
#include "storage/large_files.h"
#include "storage/large_kinds.h"
#include "storage/scan_fixture_test.h"
#include "storage/storage.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::TempDir;
using testing::writeFile;

// file() writes 5000 bytes by default, and allocatedBytes gives the block count times 512, so
// expected sums are in the allocated bytes the walk credits, not in file lengths.
TEST_F(ScanFixture, HomeWalkSortsFilesIntoCategories) {
  const int64_t notes = allocatedBytes(file("Documents/notes/a.txt"));
  const int64_t project = allocatedBytes(file("Documents/project/src/x.c")) +
                          allocatedBytes(file("Documents/project/.git/HEAD"));
  const int64_t movie = allocatedBytes(file("Movies/m.mov"));
  const int64_t goBuild = allocatedBytes(file("Library/Caches/go-build/ab/x"));
  const int64_t safari = allocatedBytes(file("Library/Caches/com.apple.Safari/y"));
  const int64_t support = allocatedBytes(file("Library/Application Support/Foo/bar"));
  const int64_t libFile = allocatedBytes(file("Library/loose.db"));
  file("Library/Mail/V10/z");           // protected: not read without access
  file("Library/CloudStorage/GD/c");    // never read
  file("Applications/Tool/big");        // never read by the home walk
  const int64_t cargo = allocatedBytes(file(".cargo/registry/x"));
  const int64_t trash = allocatedBytes(file(".Trash/t"));
  const int64_t top = allocatedBytes(file("top.txt"));
  const int64_t deep = allocatedBytes(file("a/b/c/d/deep"));
  const int64_t work = allocatedBytes(file("work/y"));

  Config cfg;
  // The trailing slash is cleaned away when the scan is built, so work/y matches the repo root and
  // counts as developer.
  cfg.RepoRoots = {home + "/work/"};
  auto s = newStorageScan(cfg, options(), nullptr);
  s->walkHome();
  EXPECT_FALSE(s->partial.load());
  EXPECT_EQ(s->cats["documents"], notes);
  // Expected: the .git project, the go-build cache, .cargo and the repo root all land in
  // developer.
  EXPECT_EQ(s->cats["developer"], project + goBuild + cargo + work);
  EXPECT_EQ(s->cats["media"], movie);
  // Library caches outside developer tools, Application Support and loose Library files count as
  // system, and libSystem keys them by their Library child.
  EXPECT_EQ(s->cats["system"], safari + support + libFile);
  // The Trash, files at the top of home and files in folders of no category count as other.
  EXPECT_EQ(s->cats["other"], trash + top + deep);
  EXPECT_EQ(s->cats.count("mail"), 0u);
  EXPECT_EQ(s->cats.count("icloud"), 0u);
  EXPECT_EQ(s->cats.count("apps"), 0u);
  EXPECT_EQ(s->libSystem["Caches"], safari);
  EXPECT_EQ(s->libSystem["Application Support"], support);
  EXPECT_EQ(s->libSystem["loose.db"], libFile);
  // Of the 16 files written, the Mail file (no Full Disk Access, since disk() never ran), the
  // CloudStorage file and the home Applications file are skipped: 16 - 3 = 13.
  EXPECT_EQ(s->files.load(), 13);

  // Credits go to depths 1 to 3 only.
  EXPECT_EQ(s->folders[home + "/a"].Bytes, deep);
  // a/b/c is at depth 3, so it is credited, while a/b/c/d at depth 4 gets no entry even though its
  // file adds to a and a/b/c.
  EXPECT_EQ(s->folders[home + "/a/b/c"].Files, 1);
  EXPECT_EQ(s->folders.count(home + "/a/b/c/d"), 0u);
  EXPECT_EQ(s->folders[home + "/Documents"].Bytes, notes + project);
  EXPECT_EQ(s->folders[home + "/Documents"].Files, 3);
  EXPECT_EQ(s->folders.count(home + "/Applications"), 0u);
  // The home folder itself is depth 0 and gets no entry of its own.
  EXPECT_EQ(s->folders.count(home), 0u);
  s->pool->close();
}

// Wherever the Mac's ~/.Trash is left out or counted as "other", the
// freedesktop Trash folders are too: a file moved to the Trash is never
// listed as a large file to free again.
TEST_F(ScanFixture, TheTrashFoldersCountAsTheTrash) {
  // The per-user Trash folder name .Trash-UID takes the real user id, so that case is built at run
  // time.
  const std::string uid = std::to_string(platform::realUserId());
  const struct {
    std::optional<std::string> dataHome;  // XDG_DATA_HOME, relative to the home
    std::string trashed;                  // a file in a Trash
  } cases[] = {
      {std::nullopt, ".Trash/a.bin"},
      {std::nullopt, ".local/share/Trash/files/b.bin"},
      {std::nullopt, ".local/share/Trash/info/b.bin.trashinfo"},
      {"data", "data/Trash/files/c.bin"},
      {std::nullopt, ".Trash-" + uid + "/files/d.bin"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty home so no earlier case's files are counted.
    std::filesystem::remove_all(home);
    // Sets or clears XDG_DATA_HOME for this case only; the scan's Trash folders are found from it
    // when the scan is built below.
    testing::ScopedEnv data("XDG_DATA_HOME", c.dataHome ? std::optional(home + "/" + *c.dataHome) : std::nullopt);
    const int64_t trashed = allocatedBytes(file(c.trashed, 3000000));
    const int64_t kept = allocatedBytes(file(".local/share/kept.bin", 3000000));
    storageOptions opts = options();
    // Both 3000000-byte files pass the 2000000 minimum, so only the Trash exclusion keeps the
    // trashed one out of `large`.
    opts.largeMin = 2000000;
    auto s = newStorageScan(Config{}, opts, nullptr);
    s->walkHome();
    s->pool->close();
    EXPECT_EQ(s->cats["other"], trashed) << c.trashed;
    // .local/share outside a Trash counts as developer, and kept.bin must be the only large file
    // in every case.
    EXPECT_EQ(s->cats["developer"], kept) << c.trashed;
    std::vector<std::string> large;
    for (const auto& [path, f] : s->large) large.push_back(path);
    EXPECT_EQ(large, std::vector<std::string>{home + "/.local/share/kept.bin"}) << c.trashed;
  }
}

TEST_F(ScanFixture, FullDiskAccessOpensTheProtectedFolders) {
  const int64_t mail = allocatedBytes(file("Library/Containers/com.apple.mail/Data/m"));
  // Linux guards no folders: access is granted though neither probe folder
  // is there.
  Storage st;
  auto s = newStorageScan(Config{}, options(), nullptr);
  s->disk(st);
  // disk() sets fda before any walk; with access, the Containers mail data is read into the mail
  // category.
  EXPECT_TRUE(s->fda);
  s->walkHome();
  EXPECT_EQ(s->cats["mail"], mail);
  s->pool->close();

  // What macOS's probe answers, and the walk without access.
  EXPECT_FALSE(fullDiskAccessProbe(home));
  // Mail is the fallback probe folder when Safari is absent; an empty readable folder is enough
  // for the probe to answer yes.
  testing::makeDirs(home + "/Library/Mail");
  EXPECT_TRUE(fullDiskAccessProbe(home));
  auto without = newStorageScan(Config{}, options(), nullptr);
  // Forced off so this walk behaves as on a Mac without access.
  without->fda = false;
  without->walkHome();
  EXPECT_EQ(without->cats["mail"], 0);
  without->pool->close();
}

// A bind mount of another folder inside Documents must be entered neither by the walk nor by
// measureTree; the test is skipped where the mount cannot be made.
TEST_F(ScanFixture, WalksStopAtMountsInsideTheHomeFolder) {
  const int64_t own = allocatedBytes(file("Documents/own"));
  writeFile(root / "elsewhere/precious", std::string(100000, 'p'));
  testing::makeDirs(home + "/Documents/mnt");
  testing::BindMount bind(root / "elsewhere", home + "/Documents/mnt");
  if (!bind.mounted()) GTEST_SKIP() << bind.reason();
  auto s = newStorageScan(Config{}, options(), nullptr);
  s->walkHome();
  // Only `own` counts; the 100000-byte file behind the mount is never read.
  EXPECT_EQ(s->files.load(), 1);
  EXPECT_EQ(s->cats["documents"], own);
  EXPECT_EQ(s->measureTree(home + "/Documents"), own);
  s->pool->close();
}

TEST_F(ScanFixture, HardLinksCountOncePerScan) {
  const std::string a = file("one/f", 100000);
  testing::makeDirs(home + "/two");
  testing::makeDirs(home + "/three");
  // Three names inside home and a fourth outside it all share one inode.
  ASSERT_EQ(testing::makeHardLink(a, (home + "/two/f")), 0);
  ASSERT_EQ(testing::makeHardLink(a, (home + "/three/f")), 0);
  testing::makeDirs(root / "outside");
  ASSERT_EQ(testing::makeHardLink(a, (root / "outside/f")), 0);

  auto s = newStorageScan(Config{}, options(), nullptr);
  s->walkHome();
  // The walk meets three names but counts the file once, because the scan remembers the inodes it
  // has counted.
  EXPECT_EQ(s->files.load(), 1);
  EXPECT_EQ(s->bytes.load(), allocatedBytes(a));
  // Another walker of the same scan meets a fourth link: it counts nothing.
  EXPECT_EQ(s->measureTree(root / "outside"), 0);
  EXPECT_EQ(s->measureTree(root / "outside/f"), 0);
  s->pool->close();

  // A new scan counts the file once again.
  auto next = newStorageScan(Config{}, options(), nullptr);
  // The remembered inodes belong to a scan, not to the process, so a fresh scan measures the full
  // size.
  EXPECT_EQ(next->measureTree(root / "outside/f"), allocatedBytes(a));
  next->pool->close();
}

// A folder of more files than one worker stats alone is credited in parts
// by several workers at once: every part must reach the folder's credits,
// its category and the large files, and its hard links still count once.
TEST_F(ScanFixture, BigFolderIsCreditedWholeFromItsParts) {
  // 4500 files of 0 to 4499 bytes each (i % 9000 never wraps below 4500), so the folder is split
  // among workers; empty files allocate no blocks.
  int64_t want = 0;
  for (int i = 0; i < 4500; i++) want += allocatedBytes(file("Documents/big/f" + std::to_string(i), i % 9000));
  const std::string first = home + "/Documents/big/f1";
  // The extra name adds neither a file nor bytes.
  ASSERT_EQ(testing::makeHardLink(first, (home + "/Documents/big/again")), 0);
  // 3 << 20 is 3 MiB, above the 1 MiB minimum set below.
  const std::string large = file("Documents/big/large", 3 << 20);
  want += allocatedBytes(large);

  storageOptions o = options();
  o.largeMin = 1 << 20;
  auto s = newStorageScan(Config{}, o, nullptr);
  s->walkHome();
  s->pool->close();
  EXPECT_FALSE(s->partial.load());
  // 4500 small files plus the large one give 4501; the hard link to f1 is not counted again.
  EXPECT_EQ(s->files.load(), 4501);
  EXPECT_EQ(s->bytes.load(), want);
  EXPECT_EQ(s->cats["documents"], want);
  // Both the depth-1 and the depth-2 folder must receive the credit of every part.
  for (const char* folder : {"/Documents", "/Documents/big"}) {
    EXPECT_EQ(s->folders[home + folder].Files, 4501) << folder;
    EXPECT_EQ(s->folders[home + folder].Bytes, want) << folder;
  }
  EXPECT_EQ(s->large.count(large), 1u);
}

TEST_F(ScanFixture, MeasureTreesTotalsEachPathInOrder) {
  const int64_t x = allocatedBytes(file("t/x")) + allocatedBytes(file("t/sub/y"));
  const int64_t single = allocatedBytes(file("single"));
  ASSERT_EQ(testing::makeSymlink("t", (home + "/link")), 0);
  auto s = newStorageScan(Config{}, options(), nullptr);
  // An empty path, a missing path and a symlink each measure 0 (the link is not followed), and the
  // results keep the order of the inputs.
  EXPECT_EQ(s->measureTrees({home + "/t", "", home + "/missing", home + "/link", home + "/single"}),
            (std::vector<int64_t>{x, 0, 0, 0, single}));
  s->pool->close();
}

TEST_F(ScanFixture, AFailedStepIsNamedInTheProgressAndTheResult) {
  std::vector<StorageProgress> seen;
  std::mutex seenMu;
  // The listener runs on the delivery thread, so `seen` is guarded by its own mutex.
  auto s = newStorageScan(Config{}, options(), [&](const StorageProgress& p) {
    std::lock_guard<std::mutex> lock(seenMu);
    seen.push_back(p);
  });
  // Failures arrive out of step order, and the second Applications failure joins the first entry
  // instead of adding one.
  s->stepFailed("System Data", error("boom"));
  s->stepFailed("Applications", error("/Applications/A.app: bad"));
  s->stepFailed("Applications", error("/Applications/B.app: worse"));
  // stepDone emits a kept copy, whose Failed lists steps in the order they failed, not in step
  // order.
  s->stepDone("Applications");
  s->pool->close();
  // Closing the deliveries waits for every copy to reach the listener, so `seen` is complete here.
  ASSERT_TRUE(s->deliveries->close().ok());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().Failed, (std::vector<std::string>{"System Data", "Applications"}));
  const std::vector<StepFailure> failed = s->failedSteps();  // in step order
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].Step, "Applications");
  // A step's messages are joined with "; " in the order they came.
  EXPECT_EQ(failed[0].Err, "/Applications/A.app: bad; /Applications/B.app: worse");
  EXPECT_EQ(failed[1].Step, "System Data");
  EXPECT_EQ(failed[1].Err, "boom");

  Storage st;
  // An empty Failed list is left out of the encoded record entirely.
  EXPECT_EQ(encodeLine(st).find("failed"), std::string::npos);
  st.Failed = failed;
  EXPECT_NE(encodeLine(st).find("\"failed\":[{\"step\":\"Applications\""), std::string::npos);
}

// home becomes a symlink to the real folder; the walk follows it at the top and credits folders
// under the link's path.
TEST_F(ScanFixture, SymlinkedHomeIsWalked) {
  const std::string real = root / "realhome";
  writeFile(real + "/Documents/a", "hello");
  testing::removeFolder(home);
  ASSERT_EQ(testing::makeSymlink(real, home), 0);
  auto s = newStorageScan(Config{}, options(), nullptr);
  s->walkHome();
  EXPECT_EQ(s->files.load(), 1);
  EXPECT_EQ(s->folders[home + "/Documents"].Files, 1);
  s->pool->close();
}

TEST_F(ScanFixture, SpentBudgetMarksTheScanPartial) {
  file("a/b/c");
  set("TARN_STORAGE_BUDGET", "1ns");
  auto s = newStorageScan(Config{}, options(), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  s->walkHome();
  EXPECT_TRUE(s->partial.load());
  EXPECT_EQ(s->files.load(), 0);
  s->pool->close();

  // Unparsable or zero budgets fall back to a minute.
  for (const char* budget : {"0s", "soon", "-5s"}) {
    set("TARN_STORAGE_BUDGET", budget);
    auto t = newStorageScan(Config{}, options(), nullptr);
    // The deadline was set when the scan was built, so a little under 60 s remains: the check
    // accepts anything in (59 s, 60 s].
    const auto left = t->deadline - std::chrono::steady_clock::now();
    EXPECT_GT(left, std::chrono::seconds(59)) << budget;
    EXPECT_LE(left, std::chrono::seconds(60)) << budget;
    t->pool->close();
  }

  // The longest budget a duration can say leaves the deadline in the future.
  set("TARN_STORAGE_BUDGET", "2562047h47m16s");
  auto longest = newStorageScan(Config{}, options(), nullptr);
  longest->pool->close();
  // newStorageScan caps the deadline at the clock's maximum instead of overflowing, so it lies
  // years ahead and pastDeadline stays false.
  EXPECT_GT(longest->deadline, std::chrono::steady_clock::now() + std::chrono::hours(24 * 365));
  EXPECT_FALSE(longest->pastDeadline());
}

// 200 folders, each three levels deep, with a 1 ms budget: the whole scan must still finish within
// 5 s and report Partial.
TEST_F(ScanFixture, BudgetEndsAWholeScanPromptlyAndPartial) {
  for (int i = 0; i < 200; i++) file("d" + std::to_string(i) + "/x/y/z", 10);
  set("TARN_STORAGE_BUDGET", "1ms");
  const auto start = std::chrono::steady_clock::now();
  Storage st = ScanStorage(Config{}, options(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(st.Partial);
}

// Only a whole number above zero replaces the minimum; zero, a negative, a word and a decimal all
// keep it.
TEST_F(ScanFixture, LargeMinFromTheEnvironment) {
  const std::pair<const char*, int64_t> cases[] = {
      {"0", kDefaultLargeMin}, {"-5", kDefaultLargeMin}, {"big", kDefaultLargeMin},
      {"1.5", kDefaultLargeMin}, {"200000000", 200000000},
  };
  for (const auto& [value, want] : cases) {
    set("TARN_LARGE_MIN", value);
    EXPECT_EQ(storageOptionsFrom(readEnvironment()).largeMin, want) << value;
    // A command's lower minimum holds unless the variable replaces it.
    EXPECT_EQ(storageOptionsFrom(readEnvironment(), 1000).largeMin, want == kDefaultLargeMin ? 1000 : want) << value;
  }
}

TEST_F(ScanFixture, OptionsAreReadFromTheEnvironmentOnce) {
  set("TARN_STORAGE_HOME", home + "/");
  set("TARN_STORAGE_NO_SPOTLIGHT", "1");
  set("TARN_STORAGE_BUDGET", "2m");
  // The trailing slash on TARN_STORAGE_HOME is cleaned away; the other values come from the
  // fixture's SetUp.
  const storageOptions o = storageOptionsFrom(readEnvironment());
  EXPECT_EQ(o.home, home);
  EXPECT_EQ(o.appRoots, std::vector<std::string>{root / "Apps"});
  EXPECT_EQ(o.sysApps, std::vector<std::string>{root / "SystemApps"});
  EXPECT_EQ(o.root, root / "sys");
  EXPECT_EQ(o.budget, std::chrono::minutes(2));
  EXPECT_FALSE(o.spotlight);
  EXPECT_FALSE(o.diskTools);
  unset("TARN_STORAGE_APPS");
  unset("TARN_STORAGE_NO_DISKUTIL");
  set("TARN_STORAGE_NO_SPOTLIGHT", "");
  // With TARN_STORAGE_NO_SPOTLIGHT set to an empty value Spotlight stays on, and with the apps
  // list unset both default app folders return.
  const storageOptions d = storageOptionsFrom(readEnvironment());
  EXPECT_EQ(d.appRoots, (std::vector<std::string>{"/Applications", home + "/Applications"}));
  EXPECT_TRUE(d.spotlight);
  EXPECT_TRUE(d.diskTools);

  // A scan started afterwards goes by its options, whatever the variables
  // say by then.
  file("Documents/big.bin", 3000000);
  set("TARN_STORAGE_HOME", root / "elsewhere");
  set("TARN_LARGE_MIN", "1");
  // The variables changed above are ignored: the scan takes home and largeMin from `mine` only, so
  // the 1-byte minimum in the environment adds no files.
  storageOptions mine = options();
  mine.home = home;
  mine.largeMin = 2000000;
  Storage st = ScanStorage(Config{}, mine, nullptr);
  ASSERT_EQ(st.LargeFiles.size(), 1u);
  EXPECT_EQ(st.LargeFiles[0].Path, home + "/Documents/big.bin");
}

// Two scans at the same time in one process, each with its own home folder
// and large-file minimum: neither sees the other's settings.
TEST_F(ScanFixture, TwoScansWithDifferentOptionsStayApart) {
  // Both homes hold a 3000000-byte and a 600000-byte movie: A's 500000 minimum lists both, B's
  // 2000000 only the bigger one.
  const std::string homeA = root / "a";
  const std::string homeB = root / "b";
  for (const std::string& h : {homeA, homeB}) {
    writeFile(h + "/Movies/clip.mov", std::string(3000000, 'x'));
    writeFile(h + "/Movies/small.mov", std::string(600000, 'x'));
  }
  writeFile(homeB + "/Documents/only-b.txt", "b");
  storageOptions a = options();
  a.home = homeA;
  a.largeMin = 500000;
  storageOptions b = options();
  b.home = homeB;
  b.largeMin = 2000000;
  b.budget = std::chrono::hours(1);

  Storage first;
  Storage second;
  // A runs on another thread while B runs here, so the two scans overlap in time.
  std::thread other([&] { first = ScanStorage(Config{}, a, nullptr); });
  second = ScanStorage(Config{}, b, nullptr);
  other.join();

  auto names = [](const Storage& st) {
    std::vector<std::string> out;
    for (const LargeFile& f : st.LargeFiles) out.push_back(f.Path);
    return out;
  };
  // Largest first, so clip.mov comes before small.mov.
  EXPECT_EQ(names(first), (std::vector<std::string>{homeA + "/Movies/clip.mov", homeA + "/Movies/small.mov"}));
  EXPECT_EQ(names(second), (std::vector<std::string>{homeB + "/Movies/clip.mov"}));
  // rfind(h, 0) == 0 checks that each listed folder starts with its own scan's home.
  for (const Folder& f : first.Folders) EXPECT_EQ(f.Path.rfind(homeA, 0), 0u) << f.Path;
  for (const Folder& f : second.Folders) EXPECT_EQ(f.Path.rfind(homeB, 0), 0u) << f.Path;
  EXPECT_FALSE(first.Partial);
  EXPECT_FALSE(second.Partial);

  // A later scan with the default options is not lowered by the first.
  storageOptions plain = options();
  plain.home = homeA;
  // Neither movie reaches the default minimum, so the list must be empty unless scan A left its
  // lower minimum behind.
  EXPECT_TRUE(ScanStorage(Config{}, plain, nullptr).LargeFiles.empty());
}

// Unset gives the fallback, an empty string gives nothing, and empty parts between colons are
// dropped.
TEST(SplitList, SplitsAtColons) {
  const std::vector<std::string> fallback = {"/Applications", "/x"};
  EXPECT_EQ(splitList(std::nullopt, fallback), fallback);
  EXPECT_TRUE(splitList("", fallback).empty());
  EXPECT_EQ(splitList("/a::/b:", fallback), (std::vector<std::string>{"/a", "/b"}));
}

TEST(StoragePurgeable, TwoNumbersOrNothing) {
  // "7 5" gives 7 - 5 = 2, while "5 7" gives 0 rather than a negative figure, and one or three
  // numbers give 0.
  const std::pair<const char*, int64_t> cases[] = {
      {"5 7", 0}, {"7 5", 2}, {"7 5\n", 2}, {"7", 0}, {"7 5 3", 0}, {"", 0}, {"x 5", 0}, {"9 x", 9},
      // A difference past the largest count is held there, never wrapped.
      {"5 -9223372036854775808", INT64_MAX}, {"9223372036854775807 -1", INT64_MAX},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(purgeableFromOutput(out), want) << out;
}

TEST_F(ScanFixture, PurgeableQueryTakesTheHomeAsAnArgument) {
  unset("TARN_STORAGE_NO_DISKUTIL");
  // The fake osascript records its arguments and prints 300 and 100, so Purgeable is 300 - 100 =
  // 200.
  fakeTool("osascript", "echo '300 100'");
  Storage st;
  auto s = newStorageScan(Config{}, options(), nullptr);
  s->disk(st);
  s->pool->close();
  EXPECT_EQ(st.Purgeable, 200);
  const std::string args = toolArgs("osascript");
  // The script text is fixed; the home folder is the last argument.
  EXPECT_EQ(args.rfind(home + "\n--\n"), args.size() - home.size() - 4);
  // home appears exactly once, as an argument, never inside the script text.
  EXPECT_EQ(args.find(home), args.rfind(home));
  // The run begins with -l JavaScript -e and a script defining run(argv), which receives the home
  // folder through argv.
  EXPECT_EQ(args.find("-l\nJavaScript\n-e\nfunction run(argv) {"), 0u);

  set("TARN_STORAGE_NO_DISKUTIL", "1");
  testing::removeFile((bin + "/osascript.args"));
  Storage quiet;
  auto q = newStorageScan(Config{}, options(), nullptr);
  q->disk(quiet);
  q->pool->close();
  // With the disk tools off the query never runs: no arguments are recorded and Purgeable stays 0.
  EXPECT_EQ(quiet.Purgeable, 0);
  EXPECT_EQ(toolArgs("osascript"), "");
}

TEST_F(ScanFixture, SpotlightAndTheWalkFindLargeFiles) {
  set("TARN_LARGE_MIN", "1000000");
  const std::string movie = file("Movies/-rf.mov", 3000000);  // a name that looks like an option
  const std::string dl = file("Downloads/b.zip", 2000000);
  file("Downloads/small.zip", 900000);
  file("src/node_modules/x/big.bin", 2000000);  // excluded
  const std::string app = root / "Apps/Tool/big.dmg";
  writeFile(app, std::string(2000000, 'x'));
  // Spotlight knows the app file (outside the home walk) and the movie.
  fakeTool("mdfind", "case \"$3\" in */Apps) printf '%s\\0' '" + app + "' ;; *) printf '%s\\0' '" + movie +
                         "' ;; esac");
  // Three NUL-separated values, one per file in the order asked, with "-" as the null marker for
  // the middle one.
  fakeTool("mdls", "printf '2025-01-31 09:15:00 +0000\\000-\\0002024-06-01 08:00:00 +0200'");

  Storage st = ScanStorage(Config{}, options(), nullptr);
  // The movie, the download and the app file; small.zip is under the minimum and the node_modules
  // file is excluded.
  ASSERT_EQ(st.LargeFiles.size(), 3u);
  EXPECT_EQ(st.LargeFiles[0].Path, movie);
  EXPECT_EQ(st.LargeFiles[0].Kind, "video");
  EXPECT_EQ(st.LargeFiles[0].Where, "Movies");
  EXPECT_EQ(st.LargeFiles[0].Private, st.LargeFiles[0].Bytes);
  EXPECT_EQ(st.LargeFiles[0].LastUsed.format(), "2025-01-31T09:15:00Z");
  // Equal sizes go by path.
  const std::string first = std::min(app, dl), second = std::max(app, dl);
  EXPECT_EQ(st.LargeFiles[1].Path, first);
  EXPECT_EQ(st.LargeFiles[2].Path, second);
  EXPECT_TRUE(st.LargeFiles[1].LastUsed.isZero());  // "-" is no date
  EXPECT_EQ(st.LargeFiles[2].LastUsed.format(), "2024-06-01T08:00:00+02:00");

  const std::string mdfind = toolArgs("mdfind");
  EXPECT_EQ(mdfind, "-0\n-onlyin\n" + home + "\nkMDItemFSSize > 1000000\n--\n" +
                        "-0\n-onlyin\n" + root / "Apps" + "\nkMDItemFSSize > 1000000\n--\n" +
                        // the leftovers step asks which apps are installed
                        "-attr\nkMDItemCFBundleIdentifier\nkMDItemContentType == \"com.apple.application-bundle\"\n--\n");
  // All three paths go to mdls in one run, largest first, each absolute, so the name starting with
  // -rf cannot read as an option.
  EXPECT_EQ(toolArgs("mdls"), "-raw\n-nullMarker\n-\n-name\nkMDItemLastUsedDate\n" + movie + "\n" +
                                  first + "\n" + second + "\n--\n");
}

TEST_F(ScanFixture, DatesOfABatchThatLostAFileAreDropped) {
  set("TARN_LARGE_MIN", "1000000");
  file("Downloads/a.zip", 2000000);
  file("Downloads/b.zip", 3000000);
  // One value for two paths (the other file vanished): no date may shift.
  fakeTool("mdls", "printf '2025-01-31 09:15:00 +0000'; exit 1");
  Storage st = ScanStorage(Config{}, options(), nullptr);
  ASSERT_EQ(st.LargeFiles.size(), 2u);
  // With fewer values than paths, the dates of the whole batch are dropped rather than matched to
  // the wrong file.
  EXPECT_TRUE(st.LargeFiles[0].LastUsed.isZero());
  EXPECT_TRUE(st.LargeFiles[1].LastUsed.isZero());
}

TEST_F(ScanFixture, MdlsRunsInBatchesOfAHundred) {
  std::vector<std::string> paths;
  for (int i = 0; i < 250; i++) paths.push_back("rel/" + std::to_string(i));
  fakeTool("mdls", "true");
  // 250 paths at most a hundred per run make three runs of 100, 100 and 50.
  lastUsedDates(paths, options().spotlight);
  const std::string args = toolArgs("mdls");
  size_t runs = 0;
  // Each run ends with one "--" line in the arguments file, so counting them counts runs.
  for (size_t at = 0; (at = args.find("--\n", at)) != std::string::npos; at += 3) runs++;
  EXPECT_EQ(runs, 3u);
  // Relative paths reach mdls made absolute.
  const std::string cwd = testing::currentFolder();
  ASSERT_NE(cwd, "");
  EXPECT_NE(args.find(cwd + "/rel/249\n"), std::string::npos);

  set("TARN_STORAGE_NO_SPOTLIGHT", "1");
  testing::removeFile((bin + "/mdls.args"));
  // With Spotlight off no dates come back and mdls never runs.
  EXPECT_TRUE(lastUsedDates(paths, options().spotlight).empty());
  EXPECT_EQ(toolArgs("mdls"), "");
}

TEST_F(ScanFixture, ProgressArrivesInStepOrderAndTheFileIsWritten) {
  file("Documents/a");
  std::vector<std::vector<std::string>> seen;
  // Deliveries come one at a time, so `seen` needs no lock here.
  Storage st = ScanStorage(Config{}, options(), [&](const StorageProgress& p) {
    EXPECT_EQ(p.Steps.size(), 6u);
    seen.push_back(p.Done);
  });
  // At least the starting copy plus one kept copy per finished step: 1 + 6 = 7.
  ASSERT_GE(seen.size(), 7u);
  EXPECT_TRUE(seen.front().empty());
  EXPECT_EQ(seen.back().size(), 6u);
  EXPECT_EQ(seen.back()[0], "Disk");
  EXPECT_EQ(seen.back()[1], "Spotlight");
  EXPECT_EQ(seen.back()[5], "Leftovers");
  // Done never shrinks from one copy to the next.
  for (size_t i = 1; i < seen.size(); i++) EXPECT_GE(seen[i].size(), seen[i - 1].size());

  EXPECT_EQ(st.Version, "0.3.3");
  EXPECT_FALSE(st.Partial);
  EXPECT_FALSE(st.At.isZero());
  auto back = stateReadStorage();
  ASSERT_TRUE(back.has_value());
  // The stored record decodes back to exactly what was returned.
  EXPECT_EQ(encodeIndented(*back), encodeIndented(st));
  // The file lies in tarn under XDG_STATE_HOME, which the fixture points at root/state.
  EXPECT_EQ(testing::readFile(root / "state/tarn/storage.json"), encodeIndented(st));

  // A record without a time counts as absent.
  writeFile(root / "state/tarn/storage.json", R"({"at": "0001-01-01T00:00:00Z"})");
  // A record stamped with the zero time reads as absent.
  EXPECT_FALSE(stateReadStorage().has_value());
}

// Worked figures: 400 used minus 255 in categories (apps 30, documents 50, developer 105, system
// 60, other 10), 10 purgeable and 6 in the VM and Preboot volumes leaves 129 unexplained; Total
// 205 is 60 + 10 + 6 + 129.
TEST_F(ScanFixture, AssembleExplainsTheUsedSpace) {
  constexpr int64_t GB = 1000000000;
  auto s = newStorageScan(Config{}, options(), nullptr);
  s->pool->close();
  s->cats = {{"documents", 50 * GB}, {"developer", 100 * GB}, {"system", 40 * GB}, {"other", 10 * GB}};
  Storage st;
  st.Used = 400 * GB;
  st.Purgeable = 10 * GB;
  App app;
  app.Bytes = 30 * GB;
  App sysApp;
  sysApp.Bytes = 99 * GB;
  sysApp.System = true;
  st.Apps = {app, sysApp};
  SystemData data;
  data.Volumes = {{"Data", "Data", 350 * GB, ""}, {"VM", "VM", 5 * GB, ""}, {"Preboot", "Preboot", 1 * GB, ""}};
  s->partial = true;
  s->assemble(st, data, {{"system", 20 * GB}, {"developer", 5 * GB}});
  EXPECT_EQ(st.System.Unexplained, 129 * GB);
  EXPECT_EQ(st.System.Total, 205 * GB);
  EXPECT_EQ(st.System.Note,
            "macOS counts things no app can look inside: the protected parts of the system, space "
            "held by snapshots, and files Tarn Room can't read without Full Disk Access. This scan "
            "also stopped early, so some of it is simply not measured yet.");
  std::vector<std::string> ids;
  for (const Category& c : st.Categories) ids.push_back(c.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"apps", "documents", "developer", "system", "other"}));
  // The apps category holds the 30 GB app only; the system app's 99 GB is not in it.
  EXPECT_EQ(st.Categories[0].Bytes, 30 * GB);
  // developer is the walk's 100 GB plus the 5 GB credited by the System Data phase.
  EXPECT_EQ(st.Categories[2].Bytes, 105 * GB);
  EXPECT_EQ(st.Categories[4].Tab, "");

  // Categories explaining more than the used space: nothing unexplained.
  Storage small;
  small.Used = 1;
  s->assemble(small, SystemData{}, {});
  // Categories exceed the 1 byte used, so nothing is unexplained; Total 40 GB is the system
  // category alone.
  EXPECT_EQ(small.System.Unexplained, 0);
  EXPECT_EQ(small.System.Note, "");
  EXPECT_EQ(small.System.Total, 40 * GB);

  // Sizes from the disk tools can be anything; the sums stop at the limit.
  Storage huge;
  huge.Purgeable = 10 * GB;
  SystemData tools;
  tools.Volumes = {{"VM", "VM", INT64_MAX, ""}, {"Update", "Update", INT64_MAX, ""}};
  // Two INT64_MAX volumes plus 10 GB purgeable would wrap; the sums stop at INT64_MAX instead.
  s->assemble(huge, tools, {});
  EXPECT_EQ(huge.System.Total, INT64_MAX);
  ASSERT_FALSE(huge.Categories.empty());
  EXPECT_EQ(huge.Categories.back().ID, "other");
  // other stays last, and the category before it carries the capped total.
  EXPECT_EQ(huge.Categories[huge.Categories.size() - 2].Bytes, INT64_MAX);
}

TEST_F(ScanFixture, TopFoldersTiesGoByPath) {
  auto s = newStorageScan(Config{}, options(), nullptr);
  s->pool->close();
  // Two folders tie at 5 bytes; /h/a sorts before /h/b by path, so it takes second place.
  s->folders = {{"/h/b", {"/h/b", 5, 1}}, {"/h/a", {"/h/a", 5, 1}}, {"/h/c", {"/h/c", 9, 1}}};
  std::vector<Folder> top = s->topFolders(2);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].Path, "/h/c");
  EXPECT_EQ(top[1].Path, "/h/a");
}

}  // namespace
}  // namespace tarn
