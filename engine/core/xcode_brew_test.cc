/*
 * Tests the DerivedData step, the parser for Homebrew's dry-run size line and the Homebrew step.
 * DerivedData checks build project folders under a temporary home and age their files. They
 * compare bytes by allocated size, then run the item's action. Homebrew checks place a shell
 * script at a configured path that logs its arguments and two environment variables. They then
 * read the log after the dry run and after the cleanup action.
 */
#include "core/xcode_brew.h"

#include <gtest/gtest.h>

#include "core/step_testing.h"
#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::allocated;
using testing::findItem;
using testing::findSource;

// Seconds in a day, for ageing files.
constexpr double kDay = 24 * 3600;

class DerivedDataTest : public ::testing::Test {
 protected:
  std::string home() const { return root_ / "home"; }
  std::string folder() const { return home() + "/Library/Developer/Xcode/DerivedData"; }
  // A project folder whose newest file was changed `age` seconds ago.
  std::string project(const std::string& name, double age) {
    const std::string path = folder() + "/" + name;
    testing::writeFile(path + "/Build/Products/app", std::string(6000, 'a'));
    testing::writeFile(path + "/Index/store", std::string(2000, 'i'));
    testing::ageBy(path + "/Build/Products/app", age);
    testing::ageBy(path + "/Index/store", age + kDay);
    return path;
  }
  // Allocated blocks rather than file lengths, matching how the step measures.
  int64_t bytesOf(const std::string& project) {
    return allocated(project + "/Build/Products/app") + allocated(project + "/Index/store");
  }
  // The stepSetup fields are given by position: home, an empty second field, and the process list.
  Report scan(procs running = {}) { return testing::runStep(&scanner::derivedData, {home(), "", running}); }

  testing::TempDir root_;
};

// Recent at 13 days stays. Old at 15 days and Empty, which has no files, are the 2 old folders. A
// link inside Old adds its own allocated size. The linked project outside DerivedData adds
// nothing, and the action removes neither the link nor its target.
TEST_F(DerivedDataTest, OldFoldersAfterFourteenDays) {
  const std::string recent = project("Recent-abc", 13 * kDay);
  const std::string old = project("Old-def", 15 * kDay);
  const std::string empty = folder() + "/Empty-ghi";
  testing::makeDirs(empty);
  // "../" puts this project beside DerivedData, outside the folder the step lists.
  const std::string outside = project("../Elsewhere", 40 * kDay);
  ASSERT_EQ(testing::makeSymlink(outside.c_str(), (folder() + "/Linked-jkl").c_str()), 0);
  ASSERT_EQ(testing::makeSymlink(outside, (old + "/Build/escape")), 0);
  testing::ageBy(old + "/Build/escape", 20 * kDay);
  const int64_t oldBytes = bytesOf(old) + allocated(old + "/Build/escape");

  Report r = scan();
  const Source* s = findSource(r, "xcode-derived");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Label, "Xcode DerivedData");
  EXPECT_EQ(s->Path, folder());
  EXPECT_EQ(s->Bytes, bytesOf(recent) + oldBytes);
  EXPECT_EQ(s->Kind, "rebuild");
  const Item* it = findItem(r, "xcode-derived-old");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->Title, "2 Xcode build folders unused for 14 days");
  EXPECT_EQ(it->Why, "Xcode rebuilds and reindexes them on the next build. Skipped while Xcode is open.");
  EXPECT_EQ(it->Kind, "rebuild");
  EXPECT_EQ(it->Bytes, oldBytes);
  EXPECT_TRUE(it->Auto);
  EXPECT_EQ(it->Cmd, "delete them in ~/Library/Developer/Xcode/DerivedData");

  ASSERT_TRUE(it->action().ok());
  EXPECT_FALSE(testing::pathExists(old));
  EXPECT_FALSE(testing::pathExists(empty));
  EXPECT_TRUE(testing::pathExists(recent + "/Index/store"));
  EXPECT_TRUE(testing::pathExists(outside + "/Index/store"));
  EXPECT_TRUE(testing::pathExists(folder() + "/Linked-jkl"));
}

// Each path's file name, Xcode or xcodebuild, makes the step busy. Xcode-helper does not.
TEST_F(DerivedDataTest, NothingIsOldWhileXcodeRuns) {
  const std::string old = project("Old-def", 30 * kDay);
  for (const char* exe : {"/Applications/Xcode.app/Contents/MacOS/Xcode", "/usr/bin/xcodebuild"}) {
    procs running;
    running.exes = {exe};
    Report r = scan(running);
    ASSERT_NE(findSource(r, "xcode-derived"), nullptr) << exe;
    EXPECT_EQ(findSource(r, "xcode-derived")->Bytes, bytesOf(old));
    EXPECT_EQ(findItem(r, "xcode-derived-old"), nullptr) << exe;
  }
  procs other;
  other.exes = {"/usr/bin/Xcode-helper"};
  EXPECT_NE(findItem(scan(other), "xcode-derived-old"), nullptr);
}

// Only upper-case units count, with optional whitespace and newlines before them. A bad number
// gives 0, while a lead without number or unit is passed over; in the second-to-last case that
// makes 5MB the first valid line. The last case puts the size line after a megabyte of other text.
TEST(BrewCleanupBytes, SizeLines) {
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"==> This operation would free approximately 1.2GB of disk space.", 1'200'000'000},
      {"free approximately 512 KB", 512'000},
      {"free approximately 3B", 3},
      {"free approximately 2TB", 2'000'000'000'000},
      {"free approximately 7\n\t MB", 7'000'000},
      {"free approximately 1.2gb", std::nullopt},
      {"free approximately 4 kB", std::nullopt},
      {"free approximately 1.2.3GB", 0},
      {"free approximately GB", std::nullopt},
      {"nothing to do", std::nullopt},
      {"free approximately lots\nthen free approximately 5MB and free approximately 9GB", 5'000'000},
      {std::string(1 << 20, 'x') + "free approximately 0.5MB", 500'000},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(brewCleanupBytes(text), want) << text.substr(0, 80);
}

class HomebrewTest : public ::testing::Test {
 protected:
  std::string brew() const { return dir_ / "usr-local/brew"; }
  std::string log() const { return dir_ / "brew.log"; }
  // A fake brew that records its arguments and two variables, prints
  // `dryRun` for cleanup -n and ends the real cleanup with `cleanupStatus`.
  void fakeBrew(const std::string& dryRun, int cleanupStatus) {
    // The dry run prints `dryRun` and exits 1. Any other call exits with `cleanupStatus`. Each
    // call appends "args|NO_AUTO_UPDATE|NO_ENV_HINTS" to the log.
    testing::writeScript(dir_ / "usr-local", "brew",
                         "#!/bin/sh\n"
                         "printf '%s|%s|%s\\n' \"$*\" \"$HOMEBREW_NO_AUTO_UPDATE\" \"$HOMEBREW_NO_ENV_HINTS\" >> " +
                             log() +
                             "\n"
                             "if [ \"$*\" = \"cleanup -n\" ]; then printf '%s\\n' '" +
                             dryRun + "'; exit 1; fi\n" + "exit " + std::to_string(cleanupStatus) + "\n");
    // The first path does not exist, so the step must go on to the second.
    brewPaths_ = {dir_ / "opt-homebrew/brew", brew()};
  }
  Report scan() {
    testing::stepSetup setup{dir_ / "home"};
    setup.opts.brewPaths = brewPaths_;
    return testing::runStep(&scanner::homebrew, setup);
  }

  testing::TempDir dir_;
  std::vector<std::string> brewPaths_;
};

TEST_F(HomebrewTest, DryRunThenCleanup) {
  fakeBrew("==> This operation would free approximately 1.5GB of disk space.", 0);
  Report r = scan();
  ASSERT_EQ(r.Plan.size(), 1u);
  const Item& it = r.Plan[0];
  EXPECT_EQ(it.ID, "brew-cleanup");
  EXPECT_EQ(it.Title, "Old Homebrew downloads and versions");
  EXPECT_EQ(it.Why, "What brew cleanup would remove: outdated downloads and old versions of upgraded formulae.");
  EXPECT_EQ(it.Kind, "redownload");
  EXPECT_EQ(it.Bytes, 1'500'000'000);
  EXPECT_TRUE(it.Auto);
  EXPECT_EQ(it.Cmd, "brew cleanup");
  EXPECT_TRUE(r.Sources.empty());
  // The dry run failed, yet its size line counts.
  EXPECT_EQ(testing::readFile(log()), "cleanup -n|1|1\n");
  EXPECT_TRUE(it.action().ok());
  // The real cleanup saw the auto-update variable only, and the hints field is empty.
  EXPECT_EQ(testing::readFile(log()), "cleanup -n|1|1\ncleanup|1|\n");
}

TEST_F(HomebrewTest, FailedCleanupIsReported) {
  fakeBrew("would free approximately 20 MB", 3);
  Report r = scan();
  ASSERT_NE(findItem(r, "brew-cleanup"), nullptr);
  // A nonzero exit from the real cleanup becomes the action's message.
  EXPECT_EQ(findItem(r, "brew-cleanup")->action().message(), "exit status 3");
}

TEST_F(HomebrewTest, NoItem) {
  fakeBrew("would free approximately 1.2gb", 0);
  EXPECT_TRUE(scan().Plan.empty());  // no size line
  // A line reading 0B also leaves the plan empty.
  fakeBrew("would free approximately 0B", 0);
  EXPECT_TRUE(scan().Plan.empty());
  // With no configured path existing, no brew runs and nothing is planned.
  brewPaths_ = {dir_ / "nowhere/brew"};
  EXPECT_TRUE(scan().Plan.empty());
}

}  // namespace
}  // namespace tarn
