/*
 * Tests the folder readers on real trees built in a TempDir. readDirAttrs and readDirLstat read
 * one folder holding a regular file, a hard link to it, a subfolder and a symbolic link, and their
 * kinds, inode numbers, link counts and block counts are checked against ::stat. Other tests cover
 * how opening fails on links, plain files and missing paths. The reusable dirReader and its
 * nameListing are then run first on a 5000-entry folder and then on a small one.
 */
#include "platform/dir_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>

#include "harness.h"

namespace tarn::platform {
namespace {

using testing::TempDir;
using testing::writeFile;

// Sorts a copy by name so tests can index entries as d, f, g, l; readDirAttrs is not relied on for
// any order.
std::vector<dirEntry> byName(std::vector<dirEntry> v) {
  std::sort(v.begin(), v.end(), [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
  return v;
}

TEST(DirReader, ReadsTypesLinksAndAllocatedBytes) {
  TempDir t;
  writeFile(t / "f", std::string(10000, 'x'));
  // The hard link g gives f a link count of 2 and shares its inode, both checked below.
  ASSERT_EQ(::link((t / "f").c_str(), (t / "g").c_str()), 0);
  testing::makeDirs(t / "d");
  ASSERT_EQ(::symlink("d", (t / "l").c_str()), 0);
  struct stat st;
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);

  dirListing l = readDirAttrs(t.path());
  EXPECT_EQ(l.err, 0);
  // The listing's device must equal the one ::stat reports for a file inside the folder.
  EXPECT_EQ(l.dev, static_cast<uint64_t>(st.st_dev));
  std::vector<dirEntry> e = byName(l.entries);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, "d");
  EXPECT_EQ(e[0].kind, fileKind::folder);
  // readDirAttrs gives no stat for the subfolder or the link, only for the regular files;
  // readDirLstat gives one for every entry (checked further down).
  EXPECT_FALSE(e[0].hasStat);
  EXPECT_EQ(e[1].name, "f");
  EXPECT_EQ(e[1].kind, fileKind::regular);
  EXPECT_EQ(e[1].stat.nlink, 2u);
  EXPECT_EQ(e[1].stat.ino, static_cast<uint64_t>(st.st_ino));
  // 10000 bytes of 'x' take real blocks, so the allocated size, counted in 512-byte blocks, must
  // match st_blocks from ::stat.
  EXPECT_EQ(e[1].stat.blocks * 512, static_cast<int64_t>(st.st_blocks) * 512);
  EXPECT_EQ(e[2].stat.ino, e[1].stat.ino);
  EXPECT_EQ(e[3].name, "l");
  EXPECT_EQ(e[3].kind, fileKind::symlink);  // never reported as a folder
  EXPECT_FALSE(e[3].hasStat);

  // The fallback gives the same entries, in name order.
  dirListing slow = readDirLstat(t.path());
  EXPECT_EQ(slow.err, 0);
  EXPECT_EQ(slow.dev, l.dev);
  ASSERT_EQ(slow.entries.size(), 4u);
  // slow.entries is compared index by index with the sorted e, which holds only because
  // readDirLstat returns name order.
  for (size_t i = 0; i < e.size(); i++) {
    EXPECT_EQ(slow.entries[i].name, e[i].name);
    EXPECT_EQ(slow.entries[i].kind, e[i].kind);
    EXPECT_TRUE(slow.entries[i].hasStat);
    // Link count and blocks are compared only for f and g, since readDirAttrs gave no stat for d
    // or l.
    if (e[i].kind == fileKind::regular) {
      EXPECT_EQ(slow.entries[i].stat.nlink, e[i].stat.nlink);
      EXPECT_EQ(slow.entries[i].stat.blocks * 512, e[i].stat.blocks * 512);
    }
  }
}

TEST(DirReader, LinksToFoldersAndNonFoldersFailToOpen) {
  TempDir t;
  testing::makeDirs(t / "d");
  writeFile(t / "d/x", "x");
  writeFile(t / "f", "x");
  ASSERT_EQ(::symlink("d", (t / "l").c_str()), 0);

  // Without followLink the link l is refused even though it points at a folder: error set, no
  // entries, dev left 0.
  dirListing viaLink = readDirAttrs(t / "l");
  EXPECT_NE(viaLink.err, 0);
  EXPECT_TRUE(viaLink.entries.empty());
  EXPECT_EQ(viaLink.dev, 0u);
  // Following the link opens d, which holds the single file x.
  EXPECT_EQ(readDirAttrs(t / "l", /*followLink=*/true).entries.size(), 1u);

  EXPECT_EQ(readDirAttrs(t / "f").err, ENOTDIR);
  EXPECT_EQ(readDirLstat(t / "f").err, ENOTDIR);
  EXPECT_EQ(readDirLstat(t / "l").err, ENOTDIR);
  EXPECT_EQ(readDirAttrs(t / "missing").err, ENOENT);
}

// 5000 entries with long names make one folder far larger than a single small read, and every
// entry must still come back.
TEST(DirReader, LargeFoldersAreReadWhole) {
  TempDir t;
  for (int i = 0; i < 5000; i++) writeFile(t / ("file-with-a-longish-name-" + std::to_string(i)), "");
  dirListing l = readDirAttrs(t.path());
  EXPECT_EQ(l.err, 0);
  EXPECT_EQ(l.entries.size(), 5000u);
}

// The name listing keeps every name in one buffer: each name must come back
// whole and NUL-ended across many listing calls, and a reused listing must
// hold only the folder read last.
TEST(DirReader, NameListingsOfManyCallsAndReuse) {
  TempDir t;
  testing::makeDirs(t / "big");
  for (int i = 0; i < 5000; i++) writeFile(t / ("big/file-with-a-longish-name-" + std::to_string(i)), "");
  testing::makeDirs(t / "small/d");
  writeFile(t / "small/f", "x");
  ASSERT_EQ(::symlink("d", (t / "small/l").c_str()), 0);

  // One reader and one listing serve both folders, so the second list must replace the 5000
  // entries rather than add to them.
  dirReader reader;
  nameListing l;
  uniqueFd big;
  ASSERT_EQ(openFolder(AT_FDCWD, (t / "big").c_str(), &big), 0);
  ASSERT_EQ(reader.list(big.get(), &l), 0);
  ASSERT_EQ(l.entries.size(), 5000u);
  std::set<std::string> names;
  for (const auto& e : l.entries) {
    EXPECT_EQ(e.kind, fileKind::regular);
    // cname is read up to its NUL; equality with name(e) shows each name is both whole and
    // NUL-ended in the shared buffer.
    EXPECT_EQ(std::string_view(l.cname(e)), l.name(e));
    names.insert(std::string(l.name(e)));
  }
  // 5000 distinct names shows no entry was lost or repeated between calls.
  EXPECT_EQ(names.size(), 5000u);
  EXPECT_TRUE(names.count("file-with-a-longish-name-4999"));

  uniqueFd small;
  ASSERT_EQ(openFolder(AT_FDCWD, (t / "small").c_str(), &small), 0);
  ASSERT_EQ(reader.list(small.get(), &l), 0);
  std::map<std::string, fileKind> kinds;
  for (const auto& e : l.entries) kinds[std::string(l.name(e))] = e.kind;
  // The map must hold exactly these three keys: any name left over from the big folder fails here,
  // and the link must be reported as symlink, not folder.
  EXPECT_EQ(kinds, (std::map<std::string, fileKind>{
                       {"d", fileKind::folder}, {"f", fileKind::regular}, {"l", fileKind::symlink}}));
}

}  // namespace
}  // namespace tarn::platform
