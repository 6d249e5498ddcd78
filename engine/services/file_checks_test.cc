/*
 * Tests of the path checks on the scan fixture, which supplies a temporary `root`, a `home` that
 * allowedRoots lists first, file and link helpers, and set and unset for environment variables.
 * One test pins the order of the roots and the fallback to HOME. One table walks each message of
 * checkPath in the order the checks run. Two more show that a storage home of "/" covers nothing,
 * and that a link above the root is followed while a link below it is refused.
 */
#include "services/file_checks.h"

#include <gtest/gtest.h>

#include "storage/scan_fixture_test.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using FileChecks = ScanFixture;

TEST_F(FileChecks, AllowedRootsStartWithTheStorageHome) {
  EXPECT_EQ(allowedRoots(), (std::vector<std::string>{home, "/Applications", "/Users/Shared", "/Volumes"}));
  // With TARN_STORAGE_HOME unset, the first root comes from HOME; "/home/u" need not exist because
  // allowedRoots only reads the environment and never stats.
  unset("TARN_STORAGE_HOME");
  set("HOME", "/home/u");
  EXPECT_EQ(allowedRoots()[0], "/home/u");
}

TEST_F(FileChecks, EachCheckHasItsMessage) {
  const std::string movie = file("Movies/a.mov");
  // A link to a real file is not gone, so it is caught by the check on the path itself, not by the
  // loop over folders.
  ASSERT_EQ(testing::makeSymlink(movie, (home + "/link.mov")), 0);
  testing::makeDirs(root / "elsewhere");
  writeFile(root / "elsewhere/f", "x");
  // Both links point at a real folder, so the path through them exists; only the folder loop
  // catches "lnk" right under home and "deeper" one level further down.
  ASSERT_EQ(testing::makeSymlink((root / "elsewhere"), (home + "/lnk")), 0);
  ASSERT_EQ(testing::makeSymlink((root / "elsewhere"), (home + "/Movies/deeper")), 0);
  // Four folders below the root and none a link, so the folder loop must pass each of them.
  const std::string deep = file("Movies/a/b/c/d.mov");

  struct {
    std::string path;
    // The empty message relies on a passing error() giving "" from message(), as the comparison
    // below does.
    std::string message;  // empty: passes
  } cases[] = {
      {movie, ""},
      {deep, ""},
      {"", R"("" is not an absolute path)"},
      {"Movies/a.mov", R"("Movies/a.mov" is not an absolute path)"},
      {home + "//Movies/a.mov", "\"" + home + "//Movies/a.mov\" is not a clean path"},
      {home + "/Movies/", "\"" + home + "/Movies/\" is not a clean path"},
      {home + "/../etc/x", "\"" + home + "/../etc/x\" is not a clean path"},
      {home + "/a\nb", "\"" + home + "/a\\nb\" has control characters"},
      {home + "/a\rb", "\"" + home + "/a\\rb\" has control characters"},
      {home + std::string("/a\0b", 4), "\"" + home + "/a\\x00b\" has control characters"},
      {"/", "/ is outside your home folder, Applications, /Users/Shared and /Volumes"},
      {"/private/var/x", "/private/var/x is outside your home folder, Applications, /Users/Shared and /Volumes"},
      {"/etc/passwd", "/etc/passwd is outside your home folder, Applications, /Users/Shared and /Volumes"},
      {home + "x/f", home + "x/f is outside your home folder, Applications, /Users/Shared and /Volumes"},
      {home, home + " is a whole folder Tarn Room never moves"},
      {"/Applications", "/Applications is a whole folder Tarn Room never moves"},
      {"/Volumes", "/Volumes is a whole folder Tarn Room never moves"},
      {home + "/missing", home + "/missing is gone"},
      {home + "/link.mov", home + "/link.mov is a symlink"},
      {home + "/lnk/f", home + "/lnk/f is reached through a symlink"},
      {home + "/Movies/deeper/f", home + "/Movies/deeper/f is reached through a symlink"},
  };
  // checkPath returns at its first failure, so each message names the earliest check the path
  // fails; home + "/../etc/x" stops at the clean-path check before rootOf sees it, and home +
  // "x/f" shares home's prefix but is not inside it.
  for (const auto& c : cases) {
    EXPECT_EQ(checkPath(c.path).message(), c.message) << c.path;
  }
}

TEST_F(FileChecks, AStorageHomeOfRootCoversNothing) {
  const std::string movie = file("Movies/a.mov");
  set("TARN_STORAGE_HOME", "/");
  // rootOf skips a root of "/", and the file under the temporary home lies under none of the other
  // three roots.
  EXPECT_EQ(checkPath(movie).message(),
            movie + " is outside your home folder, Applications, /Users/Shared and /Volumes");
}

TEST_F(FileChecks, AHomeReachedThroughALinkIsJudgedBelowIt) {
  // Only links below the root count: a home that is itself a link (as /home
  // can be) still lets its files pass, and a missing home says so.
  const std::string movie = file("Movies/a.mov");
  // home-link sits beside home; it is set below with a trailing slash, which cleanPath strips in
  // rootOf.
  ASSERT_EQ(testing::makeSymlink(home, (root / "home-link")), 0);
  set("TARN_STORAGE_HOME", root / "home-link/");
  // Only the root is stat'ed with links followed and the folder loop starts below the root, so a
  // file reached through the linked home passes.
  EXPECT_TRUE(checkPath(root / "home-link/Movies/a.mov").ok());
  // Roots are compared as text, not resolved, so the same file named by its real path is outside.
  EXPECT_EQ(checkPath(movie).message(),
            movie + " is outside your home folder, Applications, /Users/Shared and /Volumes");

  set("TARN_STORAGE_HOME", root / "no-home");
  const std::string inMissing = root / "no-home/f";
  // A missing root fails at its own stat with the system's text, before the path itself is looked
  // at.
  EXPECT_EQ(checkPath(inMissing).message(),
            root / "no-home can't be checked: stat " + root / "no-home: no such file or directory");
}

}  // namespace
}  // namespace tarn
