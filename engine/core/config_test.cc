/*
 * Tests the config folders, the load fallbacks, saving and setting by name. Each test runs with
 * HOME set to a temporary folder and the XDG variables cleared, so every path derives from HOME.
 */
#include "core/config.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "harness.h"

namespace tarn {
namespace {

using testing::TempDir;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", dir_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
  }
  std::string path() { return dir_.path() + "/.config/tarn/config.json"; }
  TempDir dir_;
};

// Joining drops a trailing slash and a doubled one. A relative XDG path is kept as is, and with
// HOME unset both folders and roots become relative.
TEST_F(ConfigTest, FoldersFollowXdgAndHome) {
  EXPECT_EQ(configPath(), path());
  EXPECT_EQ(stateDir(), dir_.path() + "/.local/state/tarn");
  setenv("XDG_CONFIG_HOME", "/x/cfg/", 1);
  setenv("XDG_STATE_HOME", "rel//state", 1);
  EXPECT_EQ(configDir(), "/x/cfg/tarn");
  EXPECT_EQ(stateDir(), "rel/state/tarn");
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(configDir(), ".config/tarn");
  EXPECT_EQ(defaultConfig().RepoRoots.front(), "Desktop");
}

// A missing file is written with defaults; the checked prefix pins the key order and the two-space
// indent.
TEST_F(ConfigTest, MissingFileIsWrittenWithDefaults) {
  Config c = loadConfig();
  EXPECT_EQ(c.FloorGB, 60);
  ASSERT_EQ(c.RepoRoots.size(), 10u);
  EXPECT_EQ(c.RepoRoots[1], dir_.path() + "/Quorvel");
  const std::string text = testing::readFile(path());
  const std::string want = "{\n  \"floor_gb\": 60,\n  \"go_cache_cap_gb\": 8,\n  \"worktree_idle_days\": 7,\n"
            "  \"temp_leftover_hours\": 6,\n  \"repo_roots\": [\n    \"" + dir_.path() + "/Desktop\",\n";
  EXPECT_EQ(text.substr(0, want.size()), want);
}

// Each case writes the file, loads it and compares the floor, the Go cache cap and whether the
// roots are the ten defaults.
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
  };
  for (const Case& c : cases) {
    testing::writeFile(path(), c.text);
    Config got = loadConfig();
    EXPECT_EQ(got.FloorGB, c.floor) << c.text;
    EXPECT_EQ(got.GoCacheCapGB, c.goCap) << c.text;
    EXPECT_EQ(got.RepoRoots.size() == 10, c.defaultRoots) << c.text;
    // Loading never rewrites a file that exists, even one that fails to parse.
    EXPECT_EQ(testing::readFile(path()), c.text) << "loading must not rewrite the file";
  }
}

// The file starts with mode 0640, which the save must keep.
TEST_F(ConfigTest, SaveReplacesAndKeepsMode) {
  testing::writeFile(path(), "{}", 0640);
  Config c = defaultConfig();
  c.FloorGB = 1e300;
  ASSERT_FALSE(saveConfig(c));
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A huge floor is written in exponent form, and floorBytes saturates it below.
  EXPECT_NE(testing::readFile(path()).find("\"floor_gb\": 1e+300,"), std::string::npos);
  EXPECT_EQ(floorBytes(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(floorBytes(60), 60000000000);
  EXPECT_EQ(floorBytes(0.0000000015), 1);
}

TEST_F(ConfigTest, SaveFailureIsReported) {
  // A file where the tarn folder should be makes creating the folder fail.
  testing::writeFile(dir_.path() + "/.config/tarn", "a file where the folder should be");
  error err = saveConfig(defaultConfig());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "mkdir " + dir_.path() + "/.config/tarn: not a directory");
}

// Cases run in order against one file, so the successful ones build up and each failing one must
// leave the file as it was.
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
  // The returned config is the one just saved.
  EXPECT_EQ(setConfigValue("floor", 90).config.FloorGB, 90) << "the saved settings come back";

  ASSERT_EQ(std::remove(path().c_str()), 0);
  // A folder named config.json makes both the load's write of defaults and the save fail; only the
  // save is reported.
  testing::writeFile(path() + "/x", "a folder where the file should be");
  const settingResult failed = setConfigValue("floor", 70);
  EXPECT_TRUE(failed.saveFailed);
  EXPECT_NE(failed.err.message(), "");
}

}  // namespace
}  // namespace tarn
