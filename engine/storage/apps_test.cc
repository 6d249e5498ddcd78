/*
 * Tests storageScan's app scan against a fixture folder tree. It covers bundle discovery under
 * roots given by TARN_STORAGE_APPS and TARN_STORAGE_SYSTEM_APPS, names and flags read from
 * Info.plist, last-use dates from a faked mdls or the executable's times, and running detection
 * with a spawned process. It also covers the parallel limit on hanging plist conversions, the
 * candidate support paths and the support sizes. Each test builds bundles with AppsScan::bundle,
 * makes a fresh scan and closes its pool before checking results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/paths.h"

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/procs.h"
#include "storage/scan_fixture_test.h"
#include "storage/storage_scan.h"
#include "sys_fixture.h"

extern char** environ;

namespace tarn {
namespace {

// Builds an XML property list whose dict holds only string values. Keys and values are pasted in
// unescaped, so tests pass only plain text.
std::string infoPlist(const std::vector<std::pair<std::string, std::string>>& strings) {
  std::string body;
  for (const auto& [k, v] : strings) body += "  <key>" + k + "</key>\n  <string>" + v + "</string>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

class AppsScan : public ScanFixture {
 protected:
  // A bundle with an Info.plist and `size` bytes of content.
  std::string bundle(const std::string& path, const std::vector<std::pair<std::string, std::string>>& info,
                     size_t size = 5000) {
    // The executable is always Contents/MacOS/bin. Tests that need a launch date from its times
    // therefore set CFBundleExecutable to "bin".
    writeFile(path + "/Contents/Info.plist", infoPlist(info));
    writeFile(path + "/Contents/MacOS/bin", std::string(size, 'x'));
    return path;
  }
  // Each call makes a new scan with a default Config, so environment variables set before the call
  // apply to it.
  std::unique_ptr<storageScan> scan() { return newStorageScan(Config{}, options(), nullptr); }
  static const App* find(const std::vector<App>& apps, const std::string& path) {
    for (const App& a : apps) {
      if (a.Path == path) return &a;
    }
    return nullptr;
  }
};

// Expected: Baz, two folder levels below the root, is not found, and nothing inside .hidden or
// LinkedFolder appears. Notes.app, a plain file whose name ends in .app, is still listed. Apps is
// listed both as a normal and as a system root; the seen set keeps its first, non-system,
// sighting.
TEST_F(AppsScan, FindsBundlesInRootsAndOneFolderBelow) {
  const std::string apps = root / "Apps";
  const std::string sysApps = root / "SystemApps";
  // The surrounding spaces in the id are expected to be trimmed away.
  bundle(apps + "/Foo.app", {{"CFBundleIdentifier", " com.foo.app "}}, 40000);
  bundle(apps + "/Utilities/Bar.app", {{"CFBundleIdentifier", "com.bar"}}, 20000);
  bundle(apps + "/Utilities/Tools/Baz.app", {});
  bundle(apps + "/.hidden/Qux.app", {});
  writeFile(apps + "/Notes.app", std::string(3000, 'n'));
  bundle(root / "elsewhere/Linked.app", {{"CFBundleIdentifier", "com.linked"}});
  // The linked bundle is found through the link, but describeApp marks it system with Bytes -1.
  // scanApps clamps that to 0.
  ASSERT_EQ(testing::makeSymlink((root / "elsewhere/Linked.app"), (apps + "/Linked.app")), 0);
  ASSERT_EQ(testing::makeSymlink((root / "elsewhere"), (apps + "/LinkedFolder")), 0);
  bundle(sysApps + "/Calc.app", {}, 20000);
  bundle(sysApps + "/Utilities/Term.app", {});
  // Listed twice, and as a system folder too: each bundle once, not system.
  set("TARN_STORAGE_APPS", apps + "::" + apps);
  set("TARN_STORAGE_SYSTEM_APPS", apps + ":" + sysApps);

  auto s = scan();
  const std::vector<App> found = s->scanApps();
  s->pool->close();
  std::vector<std::string> paths;
  for (const App& a : found) paths.push_back(a.Path);
  // Largest first; equal sizes (Bar and Calc) in the order found.
  ASSERT_EQ(paths, (std::vector<std::string>{apps + "/Foo.app", apps + "/Utilities/Bar.app", sysApps + "/Calc.app",
                                             sysApps + "/Utilities/Term.app", apps + "/Notes.app",
                                             apps + "/Linked.app"}));
  // Sizes 40000, 20000, 20000, 5000 and 3000 bytes give this order. Bar precedes Calc because app
  // roots are read before system roots and the size sort is stable.
  const App& foo = found[0];
  EXPECT_EQ(foo.Name, "Foo");
  EXPECT_EQ(foo.BundleID, "com.foo.app");
  EXPECT_EQ(foo.Bytes, allocatedBytes(apps + "/Foo.app/Contents/Info.plist") +
                           allocatedBytes(apps + "/Foo.app/Contents/MacOS/bin"));
  EXPECT_FALSE(foo.System);
  EXPECT_TRUE(foo.LastUsed.isZero());
  EXPECT_TRUE(found[2].System);
  EXPECT_TRUE(found[3].System);
  // A plain-file "bundle" is measured as the file itself.
  EXPECT_EQ(found[4].Bytes, allocatedBytes(apps + "/Notes.app"));
  EXPECT_EQ(found[4].Name, "Notes");
  const App& linked = found[5];
  EXPECT_TRUE(linked.System);
  EXPECT_EQ(linked.Bytes, 0);
  EXPECT_EQ(linked.BundleID, "com.linked");
  EXPECT_FALSE(linked.AppStore);
}

// An empty app root list and a missing system folder give no apps, not an error.
TEST_F(AppsScan, NoApplicationFoldersNoApps) {
  set("TARN_STORAGE_APPS", "");
  set("TARN_STORAGE_SYSTEM_APPS", root / "missing");
  auto s = scan();
  EXPECT_TRUE(s->scanApps().empty());
  s->pool->close();
}

TEST_F(AppsScan, DescriptionNamesAndFlags) {
  const std::string apps = root / "Apps";
  bundle(apps + "/ Odd\u200F.app", {{"CFBundleName", "$(PRODUCT_NAME)"},
                                    {"CFBundleDisplayName", "Od"},
                                    {"CFBundleExecutable", "sub/bin"}});
  bundle(apps + "/Editor.app", {{"CFBundleIdentifier", "com.acme.editor"},
                                {"CFBundleName", "Acme Editor"},
                                {"CFBundleDisplayName", "Editor"},
                                {"CFBundleExecutable", "bin"}});
  writeFile(apps + "/Editor.app/Contents/_MASReceipt/receipt", "r");
  bundle(apps + "/Install macOS Sonoma.app", {});
  bundle(apps + "/Setup.app", {{"CFBundleIdentifier", "com.apple.InstallAssistant.Seq"}});

  auto s = scan();
  const std::vector<App> found = s->scanApps();
  s->pool->close();
  const App* odd = find(found, apps + "/ Odd\u200F.app");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->Name, "Odd");
  EXPECT_EQ(s->appNames[odd->Path], (std::vector<std::string>{" Odd\u200F"}));
  EXPECT_EQ(s->appExec.count(odd->Path), 0u);
  const App* editor = find(found, apps + "/Editor.app");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->AppStore);
  EXPECT_FALSE(editor->Installer);
  // Names come in the order folder name, CFBundleName, CFBundleDisplayName, each once. The display
  // name "Editor" repeats the folder name and is dropped.
  EXPECT_EQ(s->appNames[editor->Path], (std::vector<std::string>{"Editor", "Acme Editor"}));
  EXPECT_EQ(s->appExec[editor->Path], "bin");
  // Installer is set by the folder prefix "Install macOS" or the bundle id prefix
  // "com.apple.InstallAssistant".
  EXPECT_TRUE(find(found, apps + "/Install macOS Sonoma.app")->Installer);
  EXPECT_TRUE(find(found, apps + "/Setup.app")->Installer);
}

TEST_F(AppsScan, LastUseFromSpotlightElseTheExecutablesAccessTime) {
  const std::string apps = root / "Apps";
  bundle(apps + "/A.app", {{"CFBundleExecutable", "bin"}}, 30000);
  bundle(apps + "/B.app", {{"CFBundleExecutable", "bin"}}, 20000);
  bundle(apps + "/C.app", {{"CFBundleExecutable", "bin"}}, 10000);
  // Spotlight knows A only; B and C fall back to their executables.
  fakeTool("mdls", "printf '2025-01-31 09:15:00 +0100\\0-\\0(null)\\0'");
  // Puts the access time the given offset after the executable's creation and its modification an
  // hour before creation. The creation gap alone then decides against kLaunchSlackNanos.
  auto setTimes = [](const std::string& path, int64_t accessAfterBirthNanos) {
    platform::fileTimes t;
    ASSERT_EQ(platform::statTimes(path, &t), 0);
    ASSERT_TRUE(t.hasBirth) << "this volume keeps no creation times";
    const int64_t access = t.birth.sec * 1000000000LL + t.birth.nsec + accessAfterBirthNanos;
    ASSERT_EQ(testing::setPathTimes(path, {access / 1000000000, static_cast<int32_t>(access % 1000000000)},
                                    {t.birth.sec - 3600, 0}),
              0);
  };
  // B's access sits exactly 60 s after creation, which is not under the slack, so it counts as a
  // launch. C's is one nanosecond short and is taken as the install.
  setTimes(apps + "/B.app/Contents/MacOS/bin", 60'000'000'000);
  setTimes(apps + "/C.app/Contents/MacOS/bin", 59'999'999'999);

  auto s = scan();
  const std::vector<App> found = s->scanApps();
  s->pool->close();
  ASSERT_EQ(found.size(), 3u);
  // Results are ordered A, B, C by size. The faked mdls gives a date only for the first path, so
  // only A takes its date from Spotlight.
  EXPECT_EQ(found[0].LastUsed.format(), "2025-01-31T09:15:00+01:00");
  platform::fileTimes b;
  ASSERT_EQ(platform::statTimes(apps + "/B.app/Contents/MacOS/bin", &b), 0);
  EXPECT_EQ(found[1].LastUsed, timestamp::fromUnix(b.access.sec, b.access.nsec));
  EXPECT_TRUE(found[2].LastUsed.isZero());
  // mdls is called once with every bundle path, in scan order, after the attribute options and
  // ended by "--".
  EXPECT_EQ(toolArgs("mdls"), "-raw\n-nullMarker\n-\n-name\nkMDItemLastUsedDate\n" + apps + "/A.app\n" + apps +
                                  "/B.app\n" + apps + "/C.app\n--\n");

  // Within a minute of its last change the access is the update's.
  ASSERT_EQ(testing::setPathTimes(apps + "/B.app/Contents/MacOS/bin", b.access, {b.access.sec - 30, 0}), 0);
  set("TARN_STORAGE_NO_SPOTLIGHT", "1");
  // With Spotlight off, A falls back to its executable, whose untouched times lie within the
  // slack. B now has a modification 30 s before its access, so both read as never opened.
  auto again = scan();
  const std::vector<App> second = again->scanApps();
  again->pool->close();
  EXPECT_TRUE(second[0].LastUsed.isZero());
  EXPECT_TRUE(second[1].LastUsed.isZero());
}

// Run.app's executable is a copy of /bin/sleep left running for 30 s during the scan. The process
// is killed only after scanApps has listed processes.
TEST_F(AppsScan, RunningWhenAProcessRunsFromTheBundle) {
  const std::string apps = root / "Apps";
  bundle(apps + "/Run.app", {});
  bundle(apps + "/Idle.app", {});
  const std::string exe = apps + "/Run.app/Contents/MacOS/Run";
  writeFile(exe, testing::readFile("/bin/sleep"), 0755);
  std::string arg0 = exe, arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  platform::spawnSpec spec;
  spec.path = exe.c_str();
  spec.argv = argv;
  spec.envp = environ;
  spec.stdinFd = platform::kStandardInput;
  spec.stdoutFd = platform::kStandardOutput;
  spec.stderrFd = platform::kStandardError;
  pid_t pid;
  ASSERT_EQ(platform::spawnProcess(spec, &pid), 0);
  auto s = scan();
  const std::vector<App> found = s->scanApps();
  s->pool->close();
  testing::killAndReap(pid);
  EXPECT_TRUE(find(found, apps + "/Run.app")->Running);
  EXPECT_FALSE(find(found, apps + "/Idle.app")->Running);
}

// Eight bundles carry the binary plist magic, and plutil is faked to sleep 60 s. A run of 5 to 9 s
// shows the eight conversions overlapping and cut off well before plutil's 60 s; run one after
// another, they would take at least eight times as long.
TEST_F(AppsScan, HangingConversionsEndAtTheirTimeOutEightAtATime) {
  for (int i = 0; i < 8; i++) {
    writeFile(root / "Apps/B" + std::to_string(i) + ".app/Contents/Info.plist", "bplist00");
  }
  fakeTool("plutil", "sleep 60");
  const auto start = std::chrono::steady_clock::now();
  auto s = scan();
  const std::vector<App> found = s->scanApps();
  s->pool->close();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(9));
  ASSERT_EQ(found.size(), 8u);
  // A conversion that fails leaves the bundle described with no id.
  for (const App& a : found) EXPECT_EQ(a.BundleID, "");
}

TEST_F(AppsScan, SupportPathsOfOneApp) {
  auto s = scan();
  s->pool->close();
  const std::string lib = home + "/Library/";
  auto rel = [&](std::vector<std::string> paths) {
    for (std::string& p : paths) p = p.substr(lib.size());
    return paths;
  };
  // The expected order follows supportDirs. "Foo Bar" yields both "Foo Bar" and "Foo/Bar", since
  // each half has at least three bytes. Preferences, Saved Application State and HTTPStorages are
  // reached only through the id with their suffixes.
  const std::vector<std::string> withoutContainers = {
      "Application Support/com.foo.bar", "Application Support/Foo Bar", "Application Support/Foo/Bar",
      "Caches/com.foo.bar", "Caches/Foo Bar", "Caches/Foo/Bar", "Preferences/com.foo.bar.plist",
      "Saved Application State/com.foo.bar.savedState", "HTTPStorages/com.foo.bar",
      "HTTPStorages/com.foo.bar.binarycookies", "WebKit/com.foo.bar", "Logs/com.foo.bar", "Logs/Foo Bar",
      "Logs/Foo/Bar"};
  EXPECT_EQ(rel(s->supportPaths("com.foo.bar", {"Foo Bar"})), withoutContainers);
  s->fda = true;
  std::vector<std::string> withContainers = withoutContainers;
  // Index 6 places Containers right after the Caches entries, its place in supportDirs.
  withContainers.insert(withContainers.begin() + 6, "Containers/com.foo.bar");
  EXPECT_EQ(rel(s->supportPaths("com.foo.bar", {"Foo Bar"})), withContainers);
  s->fda = false;
  // With an empty id only the by-name folders contribute, and the repeated name appears once.
  EXPECT_EQ(rel(s->supportPaths("", {"VS Code", "VS Code"})),
            (std::vector<std::string>{"Application Support/VS Code", "Caches/VS Code", "Logs/VS Code"}));
  EXPECT_TRUE(s->supportPaths("", {}).empty());
  // An id from a bundle's Info.plist never names a place outside its folder.
  const std::string unsafe[] = {"../../..", "..", ".", "a/../../b", std::string("x\0y", 3)};
  for (const std::string& id : unsafe) {
    for (const std::string& p : s->supportPaths(id, {})) {
      ASSERT_TRUE(p.starts_with(lib)) << p;
      EXPECT_EQ(std::count(p.begin() + lib.size(), p.end(), '/'), 1) << p;  // folder/entry
      EXPECT_FALSE(hasNulByte(p));
    }
  }
  // ".." alone is refused, but with a suffix it becomes "...plist" and the like: ordinary names
  // inside their folder.
  EXPECT_EQ(rel(s->supportPaths("..", {})), (std::vector<std::string>{"Preferences/...plist",
                                                                      "Saved Application State/...savedState",
                                                                      "HTTPStorages/...binarycookies"}));
}

// walkHome runs before appSupport so that support sizes can be read from the walk instead of
// measured again.
TEST_F(AppsScan, SupportSizesReuseTheWalkAndCountNestedFoldersOnce) {
  const int64_t own = allocatedBytes(file("Library/Application Support/com.foo.bar/db", 40000));
  const int64_t nested = allocatedBytes(file("Library/Application Support/Foo/Bar/data", 30000));
  const int64_t shared = allocatedBytes(file("Library/Application Support/Foo/other", 20000));
  const int64_t prefs = allocatedBytes(file("Library/Preferences/com.foo.bar.plist", 3000));
  const int64_t cache = allocatedBytes(file("Library/Caches/Foo Bar/c", 10000));
  // A plain file where a folder is expected still counts toward the app's support.
  file("Library/Caches/com.foo.bar", 1);  // a file where a folder is expected still counts
  const int64_t odd = allocatedBytes(home + "/Library/Caches/com.foo.bar");
  bundle(root / "Apps/Foo Bar.app", {{"CFBundleIdentifier", "com.foo.bar"}});
  bundle(root / "Apps/Foo.app", {{"CFBundleIdentifier", "com.foo.tool"}});
  bundle(root / "Apps/Nameless.app", {});

  auto s = scan();
  s->walkHome();
  std::vector<App> apps = s->scanApps();
  s->appSupport(apps);
  EXPECT_EQ(s->sizeFromWalk(home + "/Library/Application Support/Foo/Bar"), nested);  // measured: depth 4
  EXPECT_EQ(s->sizeFromWalk(home + "/Library/Application Support/Foo"), nested + shared);
  EXPECT_EQ(s->sizeFromWalk(home + "/Library/Preferences/com.foo.bar.plist"), prefs);
  testing::makeDirs(home + "/Library/Caches/empty");
  EXPECT_EQ(s->sizeFromWalk(home + "/Library/Caches/empty"), 0);
  EXPECT_EQ(s->sizeFromWalk(home + "/Library/Caches/missing"), 0);
  s->pool->close();

  // Foo Bar gets its id folder, the nested Foo/Bar, its preferences, the Caches "Foo Bar" folder
  // and the Caches file named by its id.
  EXPECT_EQ(find(apps, root / "Apps/Foo Bar.app")->Support, own + nested + prefs + cache + odd);
  // Foo's own folder holds Foo Bar's: those bytes count for Foo Bar only.
  EXPECT_EQ(find(apps, root / "Apps/Foo.app")->Support, shared);
  // Nameless has no id and no files under its name, so its support is zero.
  EXPECT_EQ(find(apps, root / "Apps/Nameless.app")->Support, 0);
}

}  // namespace
}  // namespace tarn
