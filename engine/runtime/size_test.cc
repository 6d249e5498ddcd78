#include "runtime/size.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/remove.h"
#include "runtime/walk_pool.h"
#include "harness.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::allocatedBytes;
using testing::TempDir;
using testing::writeFile;

void writeSparse(const std::string& path, int64_t length, const std::string& at0) {
  platform::uniqueFd fd;
  ASSERT_EQ(testing::openForWriting(path, 0644, /*truncate=*/true, &fd), 0);
  ASSERT_EQ(platform::writeAll(fd.get(), at0), 0);
  ASSERT_EQ(testing::truncatePath(path, length), 0);
  ASSERT_EQ(platform::syncFile(fd.get()), 0);
}

// A tree with every case the measure must get right:
//   root/a/big, root/a/big-link     two hard links to one 1 MiB file
//   root/sparse                     10 GB long, 4 KiB written
//   root/outside-link -> large      a link to a large file outside the tree
//   root/sub/deeper/small, root/empty/
class SizeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(root() + "/a/big", std::string(1 << 20, 'b'));
    ASSERT_EQ(testing::makeHardLink((root() + "/a/big"), (root() + "/a/big-link")), 0);
    writeSparse(root() + "/sparse", 10'000'000'000, std::string(4096, 's'));
    writeFile(dir_ / "large", std::string(8 << 20, 'L'));
    ASSERT_EQ(testing::makeSymlink((dir_ / "large"), (root() + "/outside-link")), 0);
    writeFile(root() + "/sub/deeper/small", "tiny");
    testing::makeDirs(root() + "/empty");
  }
  std::string root() const { return dir_ / "root"; }
  std::vector<std::string> folders() const {
    return {root(), root() + "/a", root() + "/sub", root() + "/sub/deeper", root() + "/empty"};
  }
  int64_t expectedBytes() const {
    return allocatedBytes(root() + "/a/big") + allocatedBytes(root() + "/sparse") +
           allocatedBytes(root() + "/outside-link") + allocatedBytes(root() + "/sub/deeper/small");
  }
  TempDir dir_;
};

TEST_F(SizeTree, AgreesWithDu) {
  treeSize t = sizeOf(root());
  // du counts folders too; the walk leaves them out.
  testing::RunResult du = testing::runProgram({"/usr/bin/du", "-sB1", root()}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(du.status, 0) << du.err;
  int64_t duBytes = std::strtoll(du.out.c_str(), nullptr, 10);
  for (const auto& f : folders()) duBytes -= allocatedBytes(f);
  EXPECT_EQ(t.bytes, duBytes);
  EXPECT_EQ(t.bytes, expectedBytes());
  EXPECT_EQ(t.privateBytes, t.bytes);
  EXPECT_EQ(t.files, 4);  // big once, sparse, the link, small
  EXPECT_LT(t.bytes, 2 << 20);  // neither the sparse length nor the link's target

  // The set of seen links belongs to one walk.
  EXPECT_EQ(sizeOf(root() + "/a").bytes, 1 << 20);
  EXPECT_EQ(sizeOf(root() + "/a").bytes, 1 << 20);
}

TEST_F(SizeTree, NewestIsTheLatestCountedEntry) {
  testing::ageBy(root() + "/a/big", 3000);
  testing::ageBy(root() + "/sparse", 2000);
  testing::ageBy(root() + "/outside-link", 1000);
  testing::ageBy(root() + "/sub/deeper/small", 4000);
  testing::ageBy(root() + "/empty", 10);  // folders do not count
  platform::fileStat st;
  ASSERT_EQ(testing::lstatPath((root() + "/outside-link"), &st), 0);
  treeSize t = sizeOf(root());
  EXPECT_EQ(t.newest.unixSeconds(), st.mtime.sec);
  EXPECT_EQ(t.newest.nanos(), st.mtime.nsec);
}

TEST_F(SizeTree, SkipRuleLeavesFoldersOutAndIsNeverAskedAboutTheRoot) {
  std::vector<std::string> asked;
  treeSize t = walk(root(), /*wantPrivate=*/false, [&](const std::string& path, const platform::dirEntry& e) {
    asked.push_back(path);
    EXPECT_EQ(e.kind, platform::fileKind::folder);
    return e.name == "sub";
  });
  // Folders in name order, each before its contents; nothing below "sub".
  EXPECT_EQ(asked, (std::vector<std::string>{root() + "/a", root() + "/empty", root() + "/sub"}));
  EXPECT_EQ(t.bytes, expectedBytes() - allocatedBytes(root() + "/sub/deeper/small"));
  EXPECT_EQ(t.files, 3);
}

TEST_F(SizeTree, RootsThatAreNotFolders) {
  struct {
    std::string root;
    int64_t bytes;
    int64_t files;
  } cases[] = {
      {root() + "/outside-link", allocatedBytes(root() + "/outside-link"), 1},  // not followed
      {root() + "/sparse", 4096, 1},
      {root() + "/empty", 0, 0},
      {root() + "/missing", 0, 0},
      {"", 0, 0},
      {root() + std::string("\0/a", 3), 0, 0},
  };
  for (const auto& c : cases) {
    treeSize t = sizeOf(c.root);
    EXPECT_EQ(t.bytes, c.bytes) << c.root;
    EXPECT_EQ(t.files, c.files) << c.root;
    EXPECT_EQ(t.newest.isZero(), c.files == 0) << c.root;
  }
  // A link to a folder as the root is one entry, the link itself.
  ASSERT_EQ(testing::makeSymlink(root(), (dir_ / "root-link")), 0);
  EXPECT_EQ(sizeOf(dir_ / "root-link").files, 1);
}

TEST_F(SizeTree, UnreadableFolderIsLeftOutWhole) {
  writeFile(root() + "/locked/inside", std::string(64 << 10, 'x'));
  writeFile(root() + "/locked/deeper/more", std::string(64 << 10, 'y'));
  ASSERT_EQ(testing::setPathMode(dir_.path(), 0755), 0);
  ASSERT_EQ(testing::setPathMode((root() + "/locked"), 0), 0);
  // Root reads every folder; the walk runs as an ordinary user.
  std::optional<std::string> got = testing::runAsNobody([&] {
    treeSize t = sizeOf(root());
    return std::to_string(t.bytes) + " " + std::to_string(t.files);
  });
  ASSERT_TRUE(got.has_value()) << "cannot run as nobody";
  EXPECT_EQ(*got, std::to_string(expectedBytes()) + " 4");
}

TEST(Size, DeepTreesWithLongPaths) {
  TempDir dir;
  const std::string name(120, 'd');
  const int depth = 60;  // deeper than the open folders kept, longer than PATH_MAX
  testing::makeDeepTree(dir.path(), depth, name);
  std::vector<std::string> asked;
  treeSize t = walk(dir.path(), false, [&](const std::string& path, const platform::dirEntry&) {
    asked.push_back(path);
    return false;
  });
  EXPECT_EQ(t.files, depth);
  EXPECT_EQ(asked.size(), static_cast<size_t>(depth));
  EXPECT_GT(asked.back().size(), 4096u);
  EXPECT_FALSE(removeInside(dir.path(), dir / name));
}

TEST(Size, WalkStaysOnTheRootsFileSystem) {
  TempDir dir;
  writeFile(dir / "victim/precious", std::string(1 << 20, 'v'));
  writeFile(dir / "root/own", std::string(4096, 'o'));
  testing::makeDirs(dir / "root/mnt");
  testing::BindMount bind(dir / "victim", dir / "root/mnt");
  if (!bind.mounted()) GTEST_SKIP() << bind.reason();
  const treeSize t = sizeOf(dir / "root");
  EXPECT_EQ(t.files, 1);
  EXPECT_EQ(t.bytes, allocatedBytes(dir / "root/own"));
  // A walk that starts on the mount measures what is there.
  EXPECT_EQ(sizeOf(dir / "root/mnt").files, 1);
}

// A tree big enough that helpers join the walk, with every case the totals
// must agree on: hard links across folders, links to a file and to a
// folder outside, a sparse file and another mount inside.
class WideTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = this->root();
    for (int d = 0; d < 40; d++) {
      for (int s = 0; s < 3; s++) {
        const std::string folder = root + "/d" + std::to_string(d) + "/s" + std::to_string(s);
        for (int f = 0; f < 4; f++) {
          const std::string path = folder + "/f" + std::to_string(f);
          writeFile(path, std::string(static_cast<size_t>(1 + (d * 12 + s * 4 + f) * 700), 'x'));
          add(path);
        }
      }
    }
    ASSERT_EQ(testing::makeHardLink((root + "/d0/s0/f3"), (root + "/d39/s2/again")), 0);
    ASSERT_EQ(testing::makeHardLink((root + "/d0/s0/f3"), (root + "/d20/again")), 0);
    writeFile(dir_ / "outside/big", std::string(8 << 20, 'o'));
    ASSERT_EQ(testing::makeSymlink((dir_ / "outside/big"), (root + "/d5/to-file")), 0);
    ASSERT_EQ(testing::makeSymlink((dir_ / "outside"), (root + "/d6/to-folder")), 0);
    add(root + "/d5/to-file");
    add(root + "/d6/to-folder");
    writeSparse(root + "/d10/sparse", 10'000'000'000, std::string(4096, 's'));
    add(root + "/d10/sparse");
    writeFile(dir_ / "victim/precious", std::string(1 << 20, 'v'));
    testing::makeDirs(root + "/d15/s1/mnt");
  }

  void add(const std::string& path) {
    bytes_ += allocatedBytes(path);
    files_++;
  }

  std::string root() const { return dir_ / "root"; }

  TempDir dir_;
  int64_t bytes_ = 0;
  int64_t files_ = 0;
};

TEST_F(WideTree, HelpersGiveTheSameTotalsAsOneThread) {
  testing::BindMount bind(dir_ / "victim", root() + "/d15/s1/mnt");
  if (!bind.mounted()) GTEST_SKIP() << bind.reason();
  const treeSize alone = walk(root(), /*wantPrivate=*/true, nullptr, nullptr);
  EXPECT_EQ(alone.bytes, bytes_);
  EXPECT_EQ(alone.privateBytes, bytes_);
  EXPECT_EQ(alone.files, files_);

  walkPool own(kWalkWorkers);
  for (walkPool* helpers : {&sharedWalkPool(), &own}) {
    // Repeated, so that the walkers meet in many orders.
    for (int run = 0; run < 20; run++) {
      SCOPED_TRACE(run);
      const treeSize t = walk(root(), /*wantPrivate=*/true, nullptr, helpers);
      EXPECT_EQ(t.bytes, alone.bytes);
      EXPECT_EQ(t.privateBytes, alone.privateBytes);
      EXPECT_EQ(t.files, alone.files);
      EXPECT_TRUE(t.newest == alone.newest);
    }
  }
  EXPECT_EQ(sizeOf(root()).bytes, alone.bytes);
}

TEST_F(WideTree, ASkipRuleIsAskedOnceAFolderOneCallAtATime) {
  auto askedBy = [&](walkPool* helpers, treeSize* t) {
    std::vector<std::string> asked;
    *t = walk(root(), false, [&](const std::string& path, const platform::dirEntry& e) {
      asked.push_back(path);  // safe only because calls never overlap
      return e.name == "d7";
    }, helpers);
    std::sort(asked.begin(), asked.end());
    return asked;
  };
  treeSize alone;
  treeSize shared;
  const std::vector<std::string> one = askedBy(nullptr, &alone);
  EXPECT_EQ(one.size(), 40u + 39u * 3u + 1u);  // d7 is asked about, its folders not; and d15/s1/mnt
  EXPECT_EQ(std::count(one.begin(), one.end(), root() + "/d3/s2"), 1);
  EXPECT_EQ(askedBy(&sharedWalkPool(), &shared), one);
  EXPECT_EQ(shared.bytes, alone.bytes);
  EXPECT_EQ(shared.files, files_ - 12);
}

TEST(Size, ExistsAndAllocOf) {
  TempDir dir;
  ASSERT_EQ(testing::makeSymlink("nowhere", (dir / "dangling")), 0);
  EXPECT_TRUE(exists(dir / "dangling"));
  EXPECT_TRUE(exists(dir.path()));
  EXPECT_FALSE(exists(dir / "missing"));
  EXPECT_FALSE(exists(""));

  platform::fileStat st;
  st.size = 1000;
  st.blocks = 8;
  st.hasBlocks = true;
  EXPECT_EQ(allocOf(st), 4096);
  st.hasBlocks = false;
  EXPECT_EQ(allocOf(st), 1000);

  EXPECT_EQ(diskSpace(dir / "missing").capacity, 0);
  EXPECT_GT(diskSpace(dir.path()).capacity, 0);
}

TEST(Size, PrivateSizeFallsBackWhereVolumesCannotClone) {
  TempDir dir;
  if (platform::canClone(dir.path())) GTEST_SKIP() << "the temp folder's volume can clone";
  writeFile(dir / "f", std::string(10000, 'f'));
  EXPECT_FALSE(privateSize(dir / "f").has_value());
  treeSize t = walk(dir.path(), /*wantPrivate=*/true, nullptr);
  EXPECT_EQ(t.privateBytes, t.bytes);
  EXPECT_EQ(t.bytes, allocatedBytes(dir / "f"));
}

TEST(Size, PrivateSizesOfClones) {
  testing::ReflinkVolume volume;
  if (!volume.mounted()) GTEST_SKIP() << "no XFS volume to clone on: " << volume.reason();
  const std::string tree = volume.path() + "/tree";
  writeFile(tree + "/keeper", std::string(1 << 20, 'k'));
  writeFile(tree + "/own", std::string(64 << 10, 'o'));
  ASSERT_EQ(
      platform::cloneFile(platform::kCwd, (tree + "/keeper").c_str(), platform::kCwd, (tree + "/dup").c_str()), 0);

  treeSize t = walk(tree, /*wantPrivate=*/true, nullptr);
  EXPECT_EQ(t.bytes, (2 << 20) + (64 << 10));  // clones count in full
  EXPECT_EQ(t.privateBytes, 64 << 10);         // only what no clone shares
  EXPECT_EQ(t.files, 3);
  EXPECT_EQ(sizeOf(tree).privateBytes, t.bytes);
  EXPECT_EQ(privateSize(tree + "/dup"), 0);
  EXPECT_EQ(privateSize(tree + "/own"), 64 << 10);
}

}  // namespace
}  // namespace tarn
