
/*
 * Tests scanner::temp on a private tree: user and system temp folders under one TempDir, folders
 * aged with ageBy, and a scan that runs only the temp step with the live process list. The cases
 * cover which names count as Go leftovers, the age cutoff taken from the configuration, and
 * folders that stay because they are fresh, worked in or links. They also cover large folders in
 * the system temp folder and the scratchpad total over both roots. Some cases run the removal
 * action and check what is left on disk.
 */
#include <gtest/gtest.h>

#include "base/term.h"
#include "core/step_testing.h"
#include "harness.h"
#include "platform/procs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::allocated;
using testing::findItem;
using testing::findSource;

class TempTest : public ::testing::Test {
 protected:
  std::string userTmp() const { return root_ / "user"; }
  std::string systemTmp() const { return root_ / "system"; }

  // A folder holding one file, both last changed `age` seconds ago.
  std::string folder(const std::string& path, double age, size_t bytes = 3000) {
    // The file is aged before its folder because writing the file changed the folder's time, and
    // the scan takes the newer of a folder's own time and its contents'.
    testing::writeFile(path + "/f", std::string(bytes, 'x'));
    testing::ageBy(path + "/f", age);
    testing::ageBy(path, age);
    return path;
  }

  Report scan(const Config& cfg = defaultConfig()) {
    // The process list is read here, at scan time, so a ProcessIn started before calling scan is
    // seen.
    testing::stepSetup setup{root_ / "home", userTmp(), *listProcs(), cfg};
    setup.opts.systemTmp = systemTmp();
    return testing::runStep(&scanner::temp, setup);
  }

  testing::TempDir root_;
};

constexpr double kHour = 3600;

TEST_F(TempTest, LeftoversOnBothSidesOfTheThreshold) {
  // Against the default cutoff, printed as 6 hours below: old and oldTest are past it, touched
  // holds a file changed an hour ago, and busy has a process working inside it. go-build999 is a
  // link, go-buildx1 fails the name test, and elsewhere is an ordinary folder in the user temp
  // folder, which is searched only for leftovers.
  const std::string old = folder(userTmp() + "/go-build123", 7 * kHour);
  const std::string oldTest = folder(systemTmp() + "/TestParseConfig7654321", 8 * kHour);
  const std::string touched = folder(userTmp() + "/go-build456", 7 * kHour);
  testing::ageBy(touched + "/f", kHour);
  const std::string busy = folder(systemTmp() + "/TestParseConfig1234567", 9 * kHour);
  // Creating sub changed busy's time, so sub and then busy are aged again before the process
  // starts in sub.
  testing::makeDirs(busy + "/sub");
  testing::ageBy(busy + "/sub", 9 * kHour);
  testing::ageBy(busy, 9 * kHour);
  testing::ProcessIn running(busy + "/sub");
  const std::string target = folder(userTmp() + "/elsewhere", 9 * kHour);
  ASSERT_EQ(testing::makeSymlink(target.c_str(), (userTmp() + "/go-build999").c_str()), 0);
  const std::string notLeftover = folder(userTmp() + "/go-buildx1", 9 * kHour);
  // A link inside a leftover goes with it; what it points to stays.
  const std::string outside = folder(root_ / "outside", 9 * kHour);
  ASSERT_EQ(testing::makeSymlink(outside, (old + "/escape")), 0);
  // Creating the link changed old's time, so the link and then old are aged again to keep old past
  // the cutoff.
  testing::ageBy(old + "/escape", 7 * kHour);
  testing::ageBy(old, 7 * kHour);

  Report r = scan();
  // The expected total holds just the two files, so the link inside old and the folder it points
  // to add nothing.
  const int64_t bytes = allocated(old + "/f") + allocated(oldTest + "/f");
  const Source* s = findSource(r, "temp-leftovers");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Label, "Leftovers of killed builds and tests");
  // The source names the user temp folder even though oldTest lies in the system one.
  EXPECT_EQ(s->Path, userTmp());
  EXPECT_EQ(s->Bytes, bytes);
  EXPECT_EQ(s->Kind, "leftover");
  const Item* it = findItem(r, "temp-leftovers");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->Title, "2 temp folders from killed Go builds and tests");
  EXPECT_EQ(it->Why,
            "go-build and Go test folders untouched for 6+ hours. Go deletes these itself unless the run is "
            "killed.");
  EXPECT_EQ(it->Kind, "leftover");
  EXPECT_EQ(it->Bytes, bytes);
  EXPECT_TRUE(it->Auto);
  EXPECT_EQ(it->Cmd, "delete them");
  EXPECT_EQ(r.Plan.size(), 1u);  // the matching folders that stay are never unclaimed
  EXPECT_EQ(r.Sources.size(), 1u);

  // Only old and oldTest go; the loop checks that the fresh, busy, misnamed and linked folders and
  // the link's target survive.
  ASSERT_TRUE(it->action().ok());
  EXPECT_FALSE(testing::pathExists(old));
  EXPECT_FALSE(testing::pathExists(oldTest));
  for (const std::string& kept : {touched + "/f", busy + "/sub", target + "/f", notLeftover, outside + "/f"}) {
    EXPECT_TRUE(testing::pathExists(kept)) << kept;
  }
  platform::fileStat st;
  EXPECT_EQ(testing::lstatPath((userTmp() + "/go-build999").c_str(), &st), 0);
}

// A leftover swapped for a link between the scan and the freeing: the link
// goes, the folder it points to stays.
TEST_F(TempTest, ALeftoverTurnedLink) {
  // The folder is listed at scan time, then moved away, and a link to outside takes its name, so
  // the action meets a link where it planned a folder.
  const std::string old = folder(userTmp() + "/go-build5", 10 * kHour);
  const std::string outside = folder(root_ / "outside", 10 * kHour);
  testing::makeDirs(systemTmp());
  Report r = scan();
  const Item* it = findItem(r, "temp-leftovers");
  ASSERT_NE(it, nullptr);
  ASSERT_EQ(::rename(old.c_str(), (root_ / "moved").c_str()), 0);
  ASSERT_EQ(testing::makeSymlink(outside, old), 0);
  ASSERT_TRUE(it->action().ok());
  platform::fileStat st;
  EXPECT_NE(testing::lstatPath(old, &st), 0);
  EXPECT_TRUE(testing::pathExists(outside + "/f"));
}

TEST_F(TempTest, HoursFromTheConfiguration) {
  Config cfg = defaultConfig();
  // 1.5 hours is a cutoff of 5.4e12 ns, 90 minutes: go-build1 at 100 minutes is past it, go-build2
  // at 80 is not, and %.0f prints 1.5 as 2 in the text.
  cfg.TempLeftoverHours = 1.5;
  folder(userTmp() + "/go-build1", 100 * 60);
  folder(userTmp() + "/go-build2", 80 * 60);
  testing::makeDirs(systemTmp());
  Report r = scan(cfg);
  const Item* it = findItem(r, "temp-leftovers");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->Title, "1 temp folders from killed Go builds and tests");
  EXPECT_EQ(it->Why,
            "go-build and Go test folders untouched for 2+ hours. Go deletes these itself unless the run is "
            "killed.");
}

TEST_F(TempTest, LeftoverNames) {
  // Traced through tempLeftoverPattern: go-build must be followed by digits only, at least one.
  // Test needs seven or more letters, digits or underscores ending in six digits, so TestX12345 is
  // one short, Test-x1234567 fails on the dash and TestAbc1234567x ends in a letter.
  const std::pair<const char*, bool> cases[] = {
      {"go-build1", true},       {"go-build", false},          {"go-build12a", false}, {"Test1234567", true},
      {"TestX123456", true},     {"TestX12345", false},        {"Test_a_b999999", true}, {"Test-x1234567", false},
      {"test1234567", false},    {"TestAbc1234567x", false},   {"xgo-build1", false},
  };
  for (const auto& [name, leftover] : cases) {
    testing::TempDir dir;
    folder(dir / name, 10 * kHour);
    testing::stepSetup setup{dir.path(), dir.path()};
    setup.opts.systemTmp = dir.path();
    Report r = testing::runStep(&scanner::temp, setup);
    EXPECT_EQ(findItem(r, "temp-leftovers") != nullptr, leftover) << name;
  }
}

TEST_F(TempTest, UnclaimedLargeFolders) {
  // One large file, hard-linked wherever a large folder is wanted.
  const std::string big = root_ / "big";
  const std::string almost = root_ / "almost";
  // big sits just above the 500,000,000-byte threshold and almost just below it, by allocated
  // blocks, as the next two asserts check.
  for (const auto& [path, size] : {std::pair{big, 500'000'001}, std::pair{almost, 499'990'000}}) {
    ASSERT_GT(testing::allocateFile(path, size), 0);
  }
  ASSERT_GE(allocated(big), 500'000'000);
  ASSERT_LT(allocated(almost), 500'000'000);
  // In system temp, TestX12345 is too short for a leftover name and so is measured as unclaimed,
  // and com.apple folders are skipped by name. large-here is skipped because the user temp folder
  // is searched only for leftovers, and small stays under the threshold.
  for (const std::string& dir : {systemTmp() + "/TestX12345", systemTmp() + "/com.apple.something",
                                 userTmp() + "/large-here", systemTmp() + "/small"}) {
    testing::makeDirs(dir);
  }
  ASSERT_EQ(testing::makeHardLink(big.c_str(), (systemTmp() + "/TestX12345/data").c_str()), 0);
  ASSERT_EQ(testing::makeHardLink(big.c_str(), (systemTmp() + "/com.apple.something/data").c_str()), 0);
  ASSERT_EQ(testing::makeHardLink(big.c_str(), (userTmp() + "/large-here/data").c_str()), 0);
  ASSERT_EQ(testing::makeHardLink(almost.c_str(), (systemTmp() + "/small/data").c_str()), 0);
  // Aged after the hard link was added, which changed the folder's time; the item's text reads the
  // newer of the two.
  testing::ageBy(systemTmp() + "/TestX12345/data", 3 * kHour + 60);
  testing::ageBy(systemTmp() + "/TestX12345", 3 * kHour + 60);

  Report r = scan();
  ASSERT_EQ(r.Sources.size(), 1u);
  const Source& s = r.Sources[0];
  EXPECT_EQ(s.ID, "temp-TestX12345");
  EXPECT_EQ(s.Label, "Temp folder TestX12345");
  EXPECT_EQ(s.Path, systemTmp() + "/TestX12345");
  EXPECT_EQ(s.Bytes, allocated(big));
  EXPECT_EQ(s.Kind, "yours");
  ASSERT_EQ(r.Plan.size(), 1u);
  const Item& it = r.Plan[0];
  EXPECT_EQ(it.ID, "temp-TestX12345");
  EXPECT_EQ(it.Title, "Temp folder TestX12345");
  EXPECT_EQ(it.Why,
            "Last changed 3 hours ago. Tarn can't prove what made it, so it won't touch it. macOS clears /tmp "
            "after 3 days unused.");
  EXPECT_EQ(it.Kind, "yours");
  EXPECT_EQ(it.Bytes, allocated(big));
  EXPECT_FALSE(it.Auto);
  EXPECT_EQ(it.Cmd, "");
  EXPECT_FALSE(it.action);

  // The same folder twice is searched once: no unclaimed folders at all.
  testing::stepSetup same{root_ / "home", systemTmp()};
  same.opts.systemTmp = systemTmp();
  r = testing::runStep(&scanner::temp, same);
  EXPECT_TRUE(r.Plan.empty());
}

TEST_F(TempTest, ScratchpadsOfBothFolders) {
  const std::string name = "claude-" + std::to_string(platform::realUserId());
  folder(userTmp() + "/" + name, 60, 5000);
  // Both roots add to one total, and the source path is under the system folder because it is the
  // last root; the other user's folder is neither this user's scratchpad nor large, so it adds
  // nothing.
  folder(systemTmp() + "/" + name, 60, 7000);
  folder(systemTmp() + "/claude-99999999", 60, 7000);  // another user's
  Report r = scan();
  const int64_t bytes = allocated(userTmp() + "/" + name + "/f") + allocated(systemTmp() + "/" + name + "/f");
  const Source* s = findSource(r, "claude-scratch");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Label, "Claude Code scratchpads");
  EXPECT_EQ(s->Owner, "claude");
  EXPECT_EQ(s->Path, systemTmp() + "/" + name);
  EXPECT_EQ(s->Bytes, bytes);
  EXPECT_EQ(s->Kind, "yours");
  EXPECT_EQ(s->Note, "macOS clears /tmp after 3 days unused");
  ASSERT_EQ(r.Agents.size(), 1u);
  EXPECT_EQ(r.Agents[0].ID, "claude");
  ASSERT_EQ(r.Agents[0].Parts.size(), 1u);
  EXPECT_EQ(r.Agents[0].Parts[0].Label, "Scratchpads in /tmp");
  EXPECT_EQ(r.Agents[0].Parts[0].Bytes, bytes);
  EXPECT_TRUE(r.Plan.empty());
}

}  // namespace
}  // namespace tarn
