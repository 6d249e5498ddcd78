/*
 * Tests removeInside by building trees under a temporary folder, calling it, then checking the
 * returned message and which paths remain. The RemoveLinks fixture keeps a Documents folder
 * outside the cache root and checks its files in TearDown, so each link test also shows that
 * nothing reached through a link was touched. Mount tests skip when a bind mount cannot be made,
 * and the partial-failure test runs its call as the user nobody.
 */
#include "runtime/remove.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::pathExists;
using testing::TempDir;
using testing::writeFile;

// Refusals are judged on cleaned paths: root + "/" cleans to the root itself, "/../other" to a
// sibling, and "tool-old/x" shares the root's text but not its last name, so insideness is checked
// by whole names. Both "/" and "//" name the file-system root, and an empty root is shown as ".".
TEST(RemoveInside, RefusesAnythingNotStrictlyInside) {
  const std::string root = "/Users/me/Library/Caches/tool";
  struct {
    std::string root, path, message;
  } cases[] = {
      {root, root, "refusing to remove /Users/me/Library/Caches/tool: not inside /Users/me/Library/Caches/tool"},
      {root, root + "/", "refusing to remove /Users/me/Library/Caches/tool: not inside /Users/me/Library/Caches/tool"},
      {root, root + "/../other",
       "refusing to remove /Users/me/Library/Caches/other: not inside /Users/me/Library/Caches/tool"},
      {root, root + "-old/x", "refusing to remove /Users/me/Library/Caches/tool-old/x: not inside " + root},
      {"/", "/Users/me/x", "refusing to remove /Users/me/x: not inside /"},
      {"//", "/tmp/x", "refusing to remove /tmp/x: not inside /"},
      {"", "/tmp/x", "refusing to remove /tmp/x: not inside ."},
      // Relative texts (a step built with HOME unset) would depend on the
      // engine's working folder.
      {"Library/Caches/tool", "Library/Caches/tool/x",
       "refusing to remove Library/Caches/tool/x: not inside Library/Caches/tool"},
      {root, "build-1", "refusing to remove build-1: not inside " + root},
      {".", "x", "refusing to remove x: not inside ."},
  };
  for (const auto& c : cases) {
    error err = removeInside(c.root, c.path);
    ASSERT_TRUE(err) << c.root << " " << c.path;
    EXPECT_EQ(err.message(), c.message);
  }
}

// The tree mixes nested folders, an empty folder and a fifo, which treeRemover unlinks like any
// entry that is not a folder.
TEST(RemoveInside, RemovesFilesAndWholeTrees) {
  TempDir dir;
  const std::string root = dir / "cache";
  writeFile(root + "/build-1/a/b/c", "c");
  writeFile(root + "/build-1/a/d", "d");
  writeFile(root + "/build-1/e", "e");
  testing::makeDirs(root + "/build-1/empty");
  ASSERT_EQ(testing::makeFifo((root + "/build-1/pipe"), 0600), 0);
  writeFile(root + "/file", "f");
  writeFile(root + "/keep", "k");

  EXPECT_FALSE(removeInside(root, root + "/build-1"));
  // Cleans to root/file, a plain file given as the target.
  EXPECT_FALSE(removeInside(root, root + "/./file/"));
  EXPECT_FALSE(pathExists(root + "/build-1"));
  EXPECT_FALSE(pathExists(root + "/file"));
  EXPECT_TRUE(pathExists(root + "/keep"));

  // Already gone, or never there, is no error.
  EXPECT_FALSE(removeInside(root, root + "/build-1"));
  // A missing folder on the way makes openFolder return ENOENT, which removeInside treats as
  // already removed.
  EXPECT_FALSE(removeInside(root, root + "/no/such/thing"));
  // A missing root is also no error: opening it returns ENOENT before anything is walked.
  EXPECT_FALSE(removeInside(dir / "no-root", dir / "no-root/x"));
}

// Links stand where folders stood at scan time: removing through them would
// delete the user's files elsewhere.
class RemoveLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(documents() + "/thesis.txt", "precious");
    writeFile(documents() + "/sub/notes.txt", "precious too");
    testing::makeDirs(root());
  }
  // Runs after every test of the fixture, so each one also proves the linked-to files are
  // unchanged.
  void TearDown() override {
    EXPECT_EQ(testing::readFile(documents() + "/thesis.txt"), "precious");
    EXPECT_EQ(testing::readFile(documents() + "/sub/notes.txt"), "precious too");
  }
  std::string root() const { return dir_ / "cache"; }
  std::string documents() const { return dir_ / "Documents"; }
  // Creates the parent folders of `at`, then a symbolic link there pointing at Documents.
  void linkToDocuments(const std::string& at) {
    testing::makeDirs(at.substr(0, at.rfind('/')));
    ASSERT_EQ(testing::makeSymlink(documents().c_str(), at.c_str()), 0);
  }
  TempDir dir_;
};

// statAt does not follow the link, so its kind is not folder and it is unlinked as a file.
TEST_F(RemoveLinks, LinkAsTheTargetIsRemovedItself) {
  linkToDocuments(root() + "/build-1");
  EXPECT_FALSE(removeInside(root(), root() + "/build-1"));
  EXPECT_FALSE(pathExists(root() + "/build-1"));
}

// The link is listed as a non-folder entry of deps, so it is unlinked rather than entered.
TEST_F(RemoveLinks, LinkInsideTheTreeIsRemovedNotFollowed) {
  linkToDocuments(root() + "/build-1/deps/docs");
  writeFile(root() + "/build-1/deps/other", "x");
  EXPECT_FALSE(removeInside(root(), root() + "/build-1"));
  EXPECT_FALSE(pathExists(root() + "/build-1"));
}

// build-1 lies on the way to both paths; opening it without following fails with ENOTDIR, the
// lstat shows a link, and the call is refused, leaving the link.
TEST_F(RemoveLinks, LinkOnTheWayIsRefused) {
  linkToDocuments(root() + "/build-1");
  for (const std::string& path : {root() + "/build-1/thesis.txt", root() + "/build-1/sub"}) {
    error err = removeInside(root(), path);
    ASSERT_TRUE(err) << path;
    EXPECT_EQ(err.message(), "refusing to remove " + path + ": not inside " + root());
  }
  EXPECT_TRUE(pathExists(root() + "/build-1"));
}

// Only the root is opened with followLink=true, so the link resolves to moved-cache and only
// build-1 goes.
TEST_F(RemoveLinks, RootThatIsALinkIsTakenAsItResolves) {
  // A cache moved elsewhere and linked back is still the cache.
  writeFile(dir_ / "moved-cache/build-1/x", "x");
  ASSERT_EQ(testing::removeFolder(root()), 0);
  ASSERT_EQ(testing::makeSymlink((dir_ / "moved-cache"), root()), 0);
  EXPECT_FALSE(removeInside(root(), root() + "/build-1"));
  EXPECT_FALSE(pathExists(dir_ / "moved-cache/build-1"));
  EXPECT_TRUE(pathExists(dir_ / "moved-cache"));
}

// 80 levels of 201 characters each give paths of over 16000 characters; the walk succeeds because
// each step is relative to a folder descriptor.
TEST(RemoveInside, DeepTreesWithLongPaths) {
  TempDir dir;
  const std::string name(200, 'n');
  testing::makeDeepTree(dir.path(), 80, name);
  EXPECT_FALSE(removeInside(dir.path(), dir / name));
  EXPECT_FALSE(pathExists(dir / name));
}

// Only the first mount may skip the test; once one bind mount works, the second must too.
TEST(RemoveInside, NeverLeavesTheRootsFileSystem) {
  TempDir dir;
  writeFile(dir / "victim/precious", "keep");
  const std::string root = dir / "tmp";
  writeFile(root + "/go-build1/own", "x");
  testing::makeDirs(root + "/go-build1/mnt");
  testing::makeDirs(root + "/go-build2");
  testing::BindMount inTree(dir / "victim", root + "/go-build1/mnt");
  if (!inTree.mounted()) GTEST_SKIP() << inTree.reason();
  testing::BindMount whole(dir / "victim", root + "/go-build2");
  ASSERT_TRUE(whole.mounted()) << whole.reason();

  // A mount inside the tree, at the target, or on the way is each reported with the mount point's
  // path, not the path asked for.
  struct {
    std::string path, mountPoint;
  } cases[] = {
      {root + "/go-build1", root + "/go-build1/mnt"},          // a mount inside the tree
      {root + "/go-build2", root + "/go-build2"},              // the path itself
      {root + "/go-build2/precious", root + "/go-build2"},     // a mount on the way
  };
  for (const auto& c : cases) {
    EXPECT_EQ(removeInside(root, c.path).message(),
              "not removing " + c.mountPoint + ": another file system is mounted there")
        << c.path;
  }
  EXPECT_TRUE(pathExists(dir / "victim/precious"));
  EXPECT_TRUE(pathExists(root + "/go-build1/mnt"));
  // What lay on the root's own file system went all the same.
  EXPECT_FALSE(pathExists(root + "/go-build1/own"));
}

// a-locked stays owned by the test's user with mode 0555, so nobody cannot unlink its file, while
// the folders nobody owns can be emptied.
TEST(RemoveInside, RemovesWhatItCanAndReturnsTheFirstFailure) {
  TempDir dir;
  const std::string root = dir / "cache";
  writeFile(root + "/build/a-locked/file", "x");
  writeFile(root + "/build/b-free/file", "y");
  writeFile(root + "/build/c-file", "z");
  ASSERT_EQ(testing::setPathMode(dir.path(), 0755), 0);
  for (const char* folder : {"", "/build", "/build/b-free"}) {
    ASSERT_EQ(testing::setPathOwner((root + folder), 65534, 65534), 0);
  }
  ASSERT_EQ(testing::setPathMode((root + "/build/a-locked"), 0555), 0);

  std::optional<std::string> got = testing::runAsNobody([&] {
    error err = removeInside(root, root + "/build");
    return err.message();
  });
  ASSERT_TRUE(got.has_value()) << "cannot run as nobody";
  // In any listing order the file in a-locked fails before a-locked's and build's own removal, so
  // it is the first failure kept.
  EXPECT_EQ(*got, "unlinkat " + root + "/build/a-locked/file: permission denied");
  EXPECT_TRUE(pathExists(root + "/build/a-locked/file"));
  EXPECT_FALSE(pathExists(root + "/build/b-free"));
  EXPECT_FALSE(pathExists(root + "/build/c-file"));
}

}  // namespace
}  // namespace tarn
