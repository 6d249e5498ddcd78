/*
 * Tests where tarn keeps its files and how config.json is loaded, saved and set by name, each
 * against a fresh temporary home made the folders in use by the fixture's run context. loadConfig
 * keeps what it read in one static cache for the whole process, so these tests also show that
 * every rewrite, rename or change of home is seen as a new file. Load failures and refused saves
 * are checked down to the inode and modification time, to show that a file that cannot be read is
 * left as it was.
 */
#include "runtime/config.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/run_context_testing.h"
#include "harness.h"
#include "platform/fs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::TempDir;

// dir_ is declared before run_ so the temporary folder exists before the run context is built from
// its path, since members are made in declaration order.
class ConfigTest : public ::testing::Test {
 protected:
  // Where config.json lies when no XDG config folder is set, as the first test confirms against
  // configPath().
  std::string path() { return dir_.path() + "/.config/tarn/config.json"; }
  TempDir dir_;
  testing::scopedRunContext run_{dir_.path()};
};

// The XDG cases show joinPath adding one separator after "/x/cfg/" and collapsing "rel//state". An
// empty home leaves relative paths, ".config/tarn" and a first root of plain "Desktop".
TEST_F(ConfigTest, FoldersFollowXdgAndHome) {
  EXPECT_EQ(configPath(), path());
  EXPECT_EQ(stateDir(), dir_.path() + "/.local/state/tarn");
  environment env = homeEnvironment(dir_.path());
  env.xdgConfigHome = "/x/cfg/";
  env.xdgStateHome = "rel//state";
  EXPECT_EQ(foldersOf(env).configDir, "/x/cfg/tarn");
  EXPECT_EQ(foldersOf(env).stateDir, "rel/state/tarn");
  env.home = "";
  env.xdgConfigHome = "";
  EXPECT_EQ(foldersOf(env).configDir, ".config/tarn");
  // Nested inside the fixture's context, this makes env the folders in use, so configDir() and
  // defaultConfig() follow the empty home until it ends.
  testing::scopedRunContext noHome(env);
  EXPECT_EQ(configDir(), ".config/tarn");
  EXPECT_EQ(defaultConfig().RepoRoots.front(), "Desktop");
}

// A service's config source reads the settings of its own folders, whatever
// folders the process uses meanwhile, and sees a change made by a rename.
TEST_F(ConfigTest, SourceKeepsToItsFolders) {
  testing::writeFile(path(), R"({"floor_gb": 70})");
  // mine is built from the fixture's folders before `elsewhere` switches the process, and
  // current() reads only its own folders_. So it stays at 70 while loadConfig() gives 73.
  const configSource mine(run_.ctx.folders);
  TempDir other;
  testing::writeFile(other.path() + "/.config/tarn/config.json", R"({"floor_gb": 73})");
  testing::scopedRunContext elsewhere(other.path());
  EXPECT_EQ(mine.current().FloorGB, 70);
  EXPECT_EQ(mine.current().RepoRoots.front(), dir_.path() + "/Desktop");
  EXPECT_EQ(loadConfig().FloorGB, 73);

  // The rename puts a new file in place, and current() must notice it and read 72.
  testing::writeFile(path() + ".new", R"({"floor_gb": 72})");
  ASSERT_EQ(::rename((path() + ".new").c_str(), path().c_str()), 0);
  EXPECT_EQ(mine.current().FloorGB, 72);
}

// With no config.json the defaults are both returned and written, with replace false.
TEST_F(ConfigTest, MissingFileIsWrittenWithDefaults) {
  Config c = loadConfig();
  EXPECT_EQ(c.FloorGB, 60);
  ASSERT_EQ(c.RepoRoots.size(), 10u);
  EXPECT_EQ(c.RepoRoots[1], dir_.path() + "/Quorvel");
  const std::string text = testing::readFile(path());
  // Only a prefix is compared: it pins the key order of configFields, the two-space indent and the
  // first root under this home.
  const std::string want = "{\n  \"floor_gb\": 60,\n  \"go_cache_cap_gb\": 8,\n  \"worktree_idle_days\": 7,\n"
            "  \"temp_leftover_hours\": 6,\n  \"repo_roots\": [\n    \"" + dir_.path() + "/Desktop\",\n";
  EXPECT_EQ(text.substr(0, want.size()), want);
}

// "-5" falls back to 60 while the valid 12 stays. A string "80", "not json" or [1] as a root makes
// the whole file unreadable, so every value is a default. An empty root list falls back to the ten
// default roots, and null means the defaults.
TEST_F(ConfigTest, FileValuesAndFallBacks) {
  struct Case {
    const char* text;
    double floor, goCap;
    bool defaultRoots;
  };
  const Case cases[] = {
      {R"({"floor_gb": 80})", 80, 8, true},
      {R"({"floor_gb": -5, "go_cache_cap_gb": 12})", 60, 12, true},
      {R"({"FLOOR_GB": 70.5, "unknown": [1]})", 70.5, 8, true},
      {R"({"floor_gb": "80"})", 60, 8, true},
      {R"(not json)", 60, 8, true},
      {R"({"repo_roots": []})", 60, 8, true},
      {R"({"repo_roots": ["/src"]})", 60, 8, false},
      {R"({"repo_roots": [1]})", 60, 8, true},
      {R"(null)", 60, 8, true},
      // Keys are decoded one by one in the file's order, whatever their case.
      {R"({"floor_gb": 70, "FLOOR_GB": 65})", 65, 8, true},
      {R"({"FLOOR_GB": 65, "floor_gb": 70})", 70, 8, true},
      {R"({"floor_gb": 70, "Floor_Gb": null})", 70, 8, true},
  };
  // The same path is rewritten for every case, yet each load must see the new text rather than the
  // static cache's last entry.
  for (const Case& c : cases) {
    testing::writeFile(path(), c.text);
    Config got = loadConfig();
    EXPECT_EQ(got.FloorGB, c.floor) << c.text;
    EXPECT_EQ(got.GoCacheCapGB, c.goCap) << c.text;
    EXPECT_EQ(got.RepoRoots.size() == 10, c.defaultRoots) << c.text;
    // Loading writes only a missing file, so valid, fallen-back and undecodable files all stay
    // byte for byte.
    EXPECT_EQ(testing::readFile(path()), c.text) << "loading must not rewrite the file";
  }
}

// The existing mode 0640 survives the replace because writeInDir stats the old file first.
TEST_F(ConfigTest, SaveReplacesAndKeepsMode) {
  testing::writeFile(path(), "{}", 0640);
  Config c = defaultConfig();
  c.FloorGB = 1e300;
  ASSERT_FALSE(saveConfig(c));
  platform::fileStat st;
  ASSERT_EQ(testing::statPath(path(), &st), 0);
  EXPECT_EQ(st.mode & 0777, 0640u);
  EXPECT_NE(testing::readFile(path()).find("\"floor_gb\": 1e+300,"), std::string::npos);
  // 1e300 * 1e9 is at or past 2^63 and saturates. 60 gives 6e10. 1.5e-9 gives about 1.5 bytes,
  // truncated to 1.
  EXPECT_EQ(floorBytes(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(floorBytes(60), 60000000000);
  EXPECT_EQ(floorBytes(0.0000000015), 1);
}

// Each case starts again from an empty .config and a fresh target, so one case cannot leave a
// cached or written file behind for the next.
TEST_F(ConfigTest, FilesThatCannotBeReadAreNeverReplaced) {
  const std::string target = dir_.path() + "/elsewhere.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"link", [&] { ASSERT_EQ(testing::makeSymlink(target, path()), 0); }, "is a symbolic link"},
      {"link to a device", [&] { ASSERT_EQ(testing::makeSymlink("/dev/zero", path()), 0); }, "is a symbolic link"},
      {"fifo", [&] { ASSERT_EQ(testing::makeFifo(path(), 0600), 0); }, "is not a regular file"},
      {"huge", [&] { testing::writeFile(path(), "{\"floor_gb\": 70" + std::string(2 << 20, ' ') + "}"); },
       "is larger than 1 MiB"},
      {"not json", [&] { testing::writeFile(path(), "{\n  floor: 70}"); }, "invalid JSON at line 2, column 4"},
      {"wrong type", [&] { testing::writeFile(path(), R"({"floor_gb": 70, "Go_Cache_Cap_GB": "8"})"); },
       "Go_Cache_Cap_GB is not a number"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_.path() + "/.config");
    testing::writeFile(target, R"({"floor_gb": 99})", 0644);
    testing::makeDirs(dir_.path() + "/.config/tarn");
    c.make();
    platform::fileStat before;
    // lstat, so a link is compared as itself: same inode and mtime show save neither replaced nor
    // touched it.
    ASSERT_EQ(testing::lstatPath(path(), &before), 0);
    EXPECT_EQ(loadConfig().FloorGB, 60) << c.name;
    Config changed = defaultConfig();
    changed.FloorGB = 80;
    EXPECT_EQ(saveConfig(changed).message(), "cannot read " + path() + ": " + c.reason + "; fix or remove it")
        << c.name;
    platform::fileStat after;
    ASSERT_EQ(testing::lstatPath(path(), &after), 0);
    EXPECT_EQ(after.ino, before.ino) << c.name;
    EXPECT_EQ(after.mtime.nsec, before.mtime.nsec) << c.name;
    // The link target keeps its text and mode, because the read does not follow a link.
    EXPECT_EQ(testing::readFile(target), R"({"floor_gb": 99})") << c.name;
    platform::fileStat targetStat;
    ASSERT_EQ(testing::statPath(target, &targetStat), 0);
    EXPECT_EQ(targetStat.mode & 0777, 0644u) << c.name;
  }
}

// The file is mode 0000 and the folders belong to uid 65534, so that user can reach the file but
// not open it.
TEST_F(ConfigTest, UnreadableForItsUserIsLeftAlone) {
  testing::writeFile(path(), R"({"floor_gb": 70})", 0000);
  for (const std::string& dir : {dir_.path(), dir_.path() + "/.config", dir_.path() + "/.config/tarn"}) {
    ASSERT_EQ(testing::setPathOwner(dir, 65534, 65534), 0);
  }
  // runAsNobody gives nullopt when it cannot switch user, which fails the assertion below rather
  // than passing quietly.
  std::optional<std::string> got = testing::runAsNobody([&] {
    const double floor = loadConfig().FloorGB;
    return std::to_string(static_cast<int>(floor)) + " " + saveConfig(defaultConfig()).message();
  });
  ASSERT_TRUE(got.has_value()) << "cannot run as nobody";
  EXPECT_EQ(*got, "60 cannot read " + path() + ": permission denied; fix or remove it");
  platform::fileStat st;
  ASSERT_EQ(testing::statPath(path(), &st), 0);
  EXPECT_EQ(st.mode & 0777, 0u);
}

// A long-lived process reads config.json once while it stays unchanged,
// and sees every change: in place with the same size and its modification
// time put back, by a rename, or under another home.
TEST_F(ConfigTest, ReadAgainOnlyWhenChanged) {
  testing::writeFile(path(), R"({"floor_gb": 70})");
  platform::fileStat first;
  ASSERT_EQ(testing::statPath(path(), &first), 0);
  // Still for a second, so that what is read from it is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The second call must come from the cache, giving the same 70.
  EXPECT_EQ(loadConfig().FloorGB, 70);
  EXPECT_EQ(loadConfig().FloorGB, 70);

  // "71" has the size of "70", and the times are put back to those of the first write, so only a
  // change other than size and mtime can reveal the new text.
  testing::writeFile(path(), R"({"floor_gb": 71})");
  ASSERT_EQ(testing::setPathTimes(path(), first.atime, first.mtime), 0);
  EXPECT_EQ(loadConfig().FloorGB, 71);

  testing::writeFile(path() + ".new", R"({"floor_gb": 72})");
  ASSERT_EQ(::rename((path() + ".new").c_str(), path().c_str()), 0);
  EXPECT_EQ(loadConfig().FloorGB, 72);

  // The cache key holds both the config path and the home, so another home misses the cached entry
  // and gets its own default roots.
  TempDir other;
  testing::writeFile(other.path() + "/.config/tarn/config.json", R"({"floor_gb": 73})");
  testing::scopedRunContext otherHome(other.path());
  EXPECT_EQ(loadConfig().FloorGB, 73);
  EXPECT_EQ(loadConfig().RepoRoots.front(), other.path() + "/Desktop");
}

// A plain file where the config folder belongs makes makeDirs fail, and its errno text is
// reported.
TEST_F(ConfigTest, SaveFailureIsReported) {
  testing::writeFile(dir_.path() + "/.config/tarn", "a file where the folder should be");
  error err = saveConfig(defaultConfig());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "mkdir " + dir_.path() + "/.config/tarn: not a directory");
}

// Each accepted case loads the current settings and changes one field, so the four saves add up to
// the state checked after the loop. The rejected cases must leave the file as it was, with
// saveFailed false.
TEST_F(ConfigTest, SettingByName) {
  const struct {
    const char* name;
    double value;
    std::string err;
  } cases[] = {
      {"floor", 80, ""},
      {"go-cache", 12.5, ""},
      {"idle-days", 3, ""},
      {"temp-hours", 0.5, ""},
      {"floor", 0, "the value must be a positive number"},
      {"floor", -1, "the value must be a positive number"},
      {"floor", std::numeric_limits<double>::infinity(), "the value must be a positive number"},
      {"bogus", std::nan(""), "the value must be a positive number"},  // the value is checked first
      {"bogus", 5, "settings are floor, go-cache, idle-days and temp-hours"},
  };
  for (const auto& c : cases) {
    const std::string before = testing::pathExists(path()) ? testing::readFile(path()) : "";
    const settingResult res = setConfigValue(c.name, c.value);
    EXPECT_EQ(res.err.message(), c.err) << c.name << " " << c.value;
    EXPECT_FALSE(res.saveFailed);
    if (!c.err.empty()) {
      EXPECT_EQ(testing::readFile(path()), before) << "nothing saved for " << c.name;
    }
  }
  const Config c = loadConfig();
  EXPECT_EQ(c.FloorGB, 80);
  EXPECT_EQ(c.GoCacheCapGB, 12.5);
  EXPECT_EQ(c.WorktreeIdleDays, 3);
  EXPECT_EQ(c.TempLeftoverHours, 0.5);
  EXPECT_EQ(setConfigValue("floor", 90).config.FloorGB, 90) << "the saved settings come back";

  // A folder now stands where config.json was, so saveConfig fails and setConfigValue reports it
  // as a failed save rather than bad input.
  ASSERT_EQ(std::remove(path().c_str()), 0);
  testing::writeFile(path() + "/x", "a folder where the file should be");
  const settingResult failed = setConfigValue("floor", 70);
  EXPECT_TRUE(failed.saveFailed);
  EXPECT_NE(failed.err.message(), "");
}

}  // namespace
}  // namespace tarn
