/*
 * Tests the cache on three fronts: the one-second settling rule on chosen times, lookups that miss
 * on any other name or version field, and which filesystem entries get a version at all.
 */
#include "runtime/file_cache.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/fs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::TempDir;

// The read is at 1000.500, so the cut-off is 999.500. A file counts as settled only when the later
// of its mtime and ctime lies strictly before that.
TEST(FileCache, SettledOnlyAfterASecondStill) {
  const platform::fileTime readAt{1000, 500};
  struct {
    platform::fileTime mtime, ctime;
    bool settled;
  } cases[] = {
      {{998, 0}, {998, 0}, true},
      {{999, 499}, {999, 499}, true},
      {{999, 500}, {999, 0}, false},  // exactly a second before the read
      {{990, 0}, {999, 800}, false},  // its change time counts too
      {{999, 800}, {990, 0}, false},
      {{1001, 0}, {1001, 0}, false},  // from the future
  };
  for (const auto& c : cases) {
    fileVersion v;
    v.mtime = c.mtime;
    v.ctime = c.ctime;
    EXPECT_EQ(settledBefore(v, readAt), c.settled) << c.mtime.sec << "." << c.mtime.nsec;
  }
}

TEST(FileCache, KeptPerKeyAndVersionAndOnlyWhenSettled) {
  fileCache<std::string> cache;
  fileVersion v{1, 2, 3, {100, 0}, {100, 0}};
  const platform::fileTime later{200, 0};
  EXPECT_EQ(cache.find("a", v), nullptr);
  EXPECT_EQ(*cache.keep("a", v, later, "value"), "value");
  ASSERT_NE(cache.find("a", v), nullptr);
  EXPECT_EQ(*cache.find("a", v), "value");
  EXPECT_EQ(cache.find("b", v), nullptr);
  // A change of device or inode alone, as a rename brings, misses the kept value.
  for (auto change : {&fileVersion::dev, &fileVersion::ino}) {
    fileVersion other = v;
    other.*change += 1;
    EXPECT_EQ(cache.find("a", other), nullptr);
  }
  fileVersion bigger = v;
  bigger.size++;
  EXPECT_EQ(cache.find("a", bigger), nullptr);
  // Only the change time moves, by one nanosecond, and the lookup still misses.
  fileVersion touched = v;
  touched.ctime.nsec++;
  EXPECT_EQ(cache.find("a", touched), nullptr);

  // Read right after a change: handed out this once, never kept, and what
  // was kept before is gone.
  EXPECT_EQ(*cache.keep("a", v, platform::fileTime{100, 200}, "fresh"), "fresh");
  // The read at 100.200 lies within a second of the version's times of 100.0. So keep dropped the
  // earlier value instead of storing this one.
  EXPECT_EQ(cache.find("a", v), nullptr);
}

TEST(FileCache, VersionsOfRegularFilesOnly) {
  TempDir dir;
  testing::writeFile(dir / "f", "one");
  ASSERT_EQ(testing::makeSymlink((dir / "f"), (dir / "link")), 0);
  ASSERT_EQ(testing::makeFifo((dir / "fifo"), 0600), 0);
  const auto v = regularFileVersion(platform::kCwd, dir / "f");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->size, 3);
  // Each of these is a link, a FIFO or an entry that cannot be stat-ed as a regular file, so each
  // gives nullopt.
  for (const char* name : {"link", "fifo", "missing", ""}) {
    EXPECT_FALSE(regularFileVersion(platform::kCwd, dir / name).has_value()) << name;
  }
  // Replaced by a rename: another inode, so another version.
  testing::writeFile(dir / "g", "two");
  ASSERT_EQ(::rename((dir / "g").c_str(), (dir / "f").c_str()), 0);
  EXPECT_NE(regularFileVersion(platform::kCwd, dir / "f"), v);
}

}  // namespace
}  // namespace tarn
