#include "core/gocache.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/freeing.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::ageBy;
using testing::pathExists;
using testing::writeFile;

constexpr int64_t GB = 1000000000;
constexpr int64_t kDay = 86400;

int64_t allocated(const std::string& path) {
  platform::fileStat st;
  EXPECT_EQ(testing::lstatPath(path, &st), 0) << path;
  return st.blocks * 512;
}

std::string block(size_t n) { return std::string(n, 'x'); }

TEST(ChooseOldest, OldestFirstUntilTheCapOrARecentEntry) {
  const platform::fileTime cutoff{1000000, 0};
  auto file = [](const char* name, int64_t gb, int64_t sec) {
    return cacheFile{name, gb * GB / 10, platform::fileTime{sec, 0}};  // sizes in tenths of GB
  };
  const struct {
    const char* what;
    std::vector<cacheFile> files;
    int64_t cap;
    std::vector<std::string> chosen;
  } cases[] = {
      // 9.5 GB against 8 GB: the oldest 2 GB (weeks old), in time order, until the rest fits.
      {"cap reached",
       {file("new", 55, 999000), file("old2", 10, 200000), file("old1", 10, 100000), file("mid", 20, 500000)},
       8 * GB,
       {"old1", "old2"}},
      {"at the cap already", {file("a", 10, 1), file("b", 10, 2)}, 2 * GB, {}},
      {"oldest used within the hour", {file("a", 30, 1000001), file("b", 10, 1000002)}, GB, {}},
      // A file used recently ends the selection even though the cache stays over its cap.
      {"recent entry reached first",
       {file("old", 10, 100), file("recent", 10, 1000500), file("older-than-recent", 10, 999999),
        file("new", 10, 1000600)},
       GB,
       {"old", "older-than-recent"}},
      {"exactly at the cut-off counts as old", {file("edge", 20, 1000000)}, GB, {"edge"}},
  };
  for (const auto& c : cases) {
    int64_t total = 0;
    for (const cacheFile& f : c.files) total += f.bytes;
    std::vector<std::string> got;
    for (const cacheFile& f : chooseOldest(c.files, total, c.cap, cutoff)) got.push_back(f.path);
    EXPECT_EQ(got, c.chosen) << c.what;
  }
}

// A fixture home with a fake go that answers GOCACHE and GOMODCACHE.
class GoCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    setenv("PATH", (dir_ / "bin:/usr/bin:/bin").c_str(), 1);
    testing::makeDirs(home());
    testing::makeDirs(dir_ / "bin");
  }
  std::string home() const { return dir_ / "home"; }
  std::string cache() const { return dir_ / "home/gocache"; }
  void fakeGo(const std::string& gocache, const std::string& gomodcache, int status = 0) {
    testing::writeScript(dir_ / "bin", "go",
                         "#!/bin/sh\ncase \"$1 $2\" in\n'env GOCACHE') echo '" + gocache + "';;\n'env GOMODCACHE') echo '" +
                             gomodcache + "';;\nesac\nexit " + std::to_string(status) + "\n");
  }
  // A cache entry of `size` bytes last used `age` seconds ago.
  int64_t entry(const std::string& rel, size_t size, double age) {
    const std::string path = cache() + "/" + rel;
    writeFile(path, block(size));
    ageBy(path, age);
    return allocated(path);
  }
  Report scanGo(double capGB) {
    Config cfg = defaultConfig();
    cfg.GoCacheCapGB = capGB;
    std::vector<scanStep> steps = {{"Go build cache", [](scanner& s) { s.goBuildCache(); }},
                                   {"Go modules", [](scanner& s) { s.goModCache(); }}};
    return buildReportWith(cfg, nullptr, steps, [](scanner&) {});
  }
  static const Source* findSource(const Report& r, const std::string& id) {
    for (const Source& s : r.Sources) {
      if (s.ID == id) return &s;
    }
    return nullptr;
  }
  testing::TempDir dir_;
};

TEST_F(GoCacheTest, CountsOnlyCacheEntries) {
  fakeGo(cache(), "");
  int64_t counted = entry("00/a-d", 5000, 5 * kDay) + entry("ff/b-a", 100, kDay) + entry("3c/c-d", 9000, 60);
  writeFile(cache() + "/ab", block(5000));           // two hex digits, but a file at the top
  writeFile(cache() + "/README", block(5000));       // Go's own notes
  writeFile(cache() + "/0g/x", block(5000));         // not hex
  writeFile(cache() + "/A1/x", block(5000));         // upper case
  writeFile(cache() + "/00/deeper/x", block(5000));  // below the second level
  writeFile(dir_ / "outside", block(5000));
  ASSERT_EQ(testing::makeSymlink((dir_ / "outside").c_str(), (cache() + "/00/link").c_str()), 0);
  testing::makeDirs(dir_ / "elsewhere");
  writeFile(dir_ / "elsewhere/x", block(5000));
  ASSERT_EQ(testing::makeSymlink((dir_ / "elsewhere").c_str(), (cache() + "/ee").c_str()), 0);

  Report r = scanGo(8);
  const Source* s = findSource(r, "go-build");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(encodeLine(*s), "{\"id\":\"go-build\",\"label\":\"Go build cache\",\"path\":\"" + cache() +
                                "\",\"bytes\":" + std::to_string(counted) +
                                ",\"kind\":\"rebuild\",\"note\":\"Go deletes entries only after 5 unused days and "
                                "has no size limit\"}\n");
  EXPECT_TRUE(r.Plan.empty());
  EXPECT_EQ(findSource(r, "go-mod"), nullptr);  // go printed nothing for GOMODCACHE
}

TEST_F(GoCacheTest, UnusableAnswersMeanTheDefaultFolder) {
  const std::string fallback = home() + "/Library/Caches/go-build";
  writeFile(fallback + "/00/a", block(100));
  writeFile(cache() + "/00/a", block(100));
  const struct {
    const char* what;
    std::string answer;
    int status;
    bool tool;
  } cases[] = {
      {"off", "off", 0, true},
      {"nothing", "", 0, true},
      {"relative", "gocache", 0, true},
      {"failing", cache(), 2, true},
      {"missing", "", 0, false},
  };
  for (const auto& c : cases) {
    std::remove((dir_ / "bin/go").c_str());
    if (c.tool) fakeGo(c.answer, "", c.status);
    const Report r = scanGo(8);
    const Source* s = findSource(r, "go-build");
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(s->Path, fallback) << c.what;
  }
  // Without a home folder there is no default to fall back on.
  fakeGo("off", "");
  unsetenv("HOME");
  EXPECT_EQ(findSource(scanGo(8), "go-build"), nullptr);
}

TEST_F(GoCacheTest, ModuleCacheIsMeasured) {
  fakeGo(cache(), "  " + home() + "/go/pkg/mod  ");
  writeFile(home() + "/go/pkg/mod/example.com/m@v1/a.go", block(7000));
  writeFile(home() + "/go/pkg/mod/cache/download/x.zip", block(3000));
  Report r = scanGo(8);
  const Source* s = findSource(r, "go-mod");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Path, home() + "/go/pkg/mod");
  EXPECT_EQ(s->Label, "Go modules");
  EXPECT_EQ(s->Kind, "redownload");
  EXPECT_EQ(s->Note, "Private modules need credentials to download again");
  EXPECT_EQ(s->Bytes, sizeOf(home() + "/go/pkg/mod").bytes);
  EXPECT_GT(s->Bytes, 0);

  fakeGo(cache(), home() + "/go/nothing-here");
  EXPECT_EQ(findSource(scanGo(8), "go-mod"), nullptr);
}

TEST_F(GoCacheTest, CapItemTrimsOldestEntries) {
  fakeGo(cache(), "");
  const int64_t oldest = entry("01/oldest", 4000, 30 * kDay);
  const int64_t older = entry("02/older", 4000, 20 * kDay);
  const int64_t old = entry("03/old", 4000, 10 * kDay);
  const int64_t recent = entry("04/recent", 4000, 600);
  const int64_t total = oldest + older + old + recent;

  // At the cap exactly: the source only.
  const double exactCap = static_cast<double>(total) / 1e9;
  ASSERT_EQ(floorBytes(exactCap), total);
  Report r = scanGo(exactCap);
  EXPECT_NE(findSource(r, "go-build"), nullptr);
  EXPECT_TRUE(r.Plan.empty());

  // Down to two entries: the two oldest go.
  const int64_t cap = old + recent;
  r = scanGo(static_cast<double>(cap) / 1e9);
  ASSERT_EQ(r.Plan.size(), 1u);
  const Item& it = r.Plan[0];
  EXPECT_EQ(it.ID, "go-build-cap");
  EXPECT_EQ(it.Title, "Go build cache down to <1 MB");
  EXPECT_EQ(it.Why, "Oldest entries first, the same order Go uses. The next big build takes a little longer.");
  EXPECT_EQ(it.Kind, "rebuild");
  EXPECT_TRUE(it.Auto);
  EXPECT_FALSE(it.Skip);
  EXPECT_EQ(it.Owner, "");
  EXPECT_EQ(it.Cmd, "delete the 2 oldest entries in ~/gocache");
  EXPECT_EQ(it.Bytes, oldest + older);

  const int64_t before = sizeOf(cache()).bytes;
  const auto results = Freeing(r, autoPick, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Err, "");
  EXPECT_FALSE(pathExists(cache() + "/01/oldest"));
  EXPECT_FALSE(pathExists(cache() + "/02/older"));
  EXPECT_TRUE(pathExists(cache() + "/03/old"));
  EXPECT_TRUE(pathExists(cache() + "/04/recent"));
  // What the plan promised is what the folder lost.
  EXPECT_EQ(before - sizeOf(cache()).bytes, it.Bytes);
  EXPECT_TRUE(pathExists(cache() + "/01"));  // the sub-folders stay for Go to reuse
}

TEST_F(GoCacheTest, NoItemWhenTheOldestEntryIsInUse) {
  fakeGo(cache(), "");
  entry("01/a", 9000, 1800);
  entry("02/b", 9000, 60);
  EXPECT_TRUE(scanGo(0.000000001).Plan.empty());
}

TEST_F(GoCacheTest, ActionSparesEntriesUsedOrGoneSinceTheScan) {
  fakeGo(cache(), "");
  entry("01/used-since", 4000, 30 * kDay);
  entry("02/gone", 4000, 20 * kDay);
  entry("03/stale", 4000, 10 * kDay);
  entry("04/keep", 4000, 5 * kDay);
  Report r = scanGo(0.000000001);
  ASSERT_EQ(r.Plan.size(), 1u);
  EXPECT_EQ(r.Plan[0].Cmd, "delete the 4 oldest entries in ~/gocache");
  ageBy(cache() + "/01/used-since", 1);
  ASSERT_EQ(testing::removeFile((cache() + "/02/gone").c_str()), 0);
  ageBy(cache() + "/04/keep", 0);

  // The entries used since stay and say so; the one already gone counts
  // for nothing.
  EXPECT_EQ(r.Plan[0].action().message(), "2 of 4 files stayed: " + cache() + "/01/used-since: used since the scan");
  EXPECT_TRUE(pathExists(cache() + "/01/used-since"));
  EXPECT_FALSE(pathExists(cache() + "/03/stale"));
  EXPECT_TRUE(pathExists(cache() + "/04/keep"));
}

TEST_F(GoCacheTest, LinkSwappedInAfterTheScanIsPassedOver) {
  fakeGo(cache(), "");
  entry("01/a", 4000, 30 * kDay);
  entry("02/b", 4000, 20 * kDay);
  entry("03/c", 4000, 10 * kDay);
  Report r = scanGo(0.000000001);
  ASSERT_EQ(r.Plan.size(), 1u);

  // Between the scan and the answer, 02 becomes a link to a folder outside
  // the cache that holds a file of the same name and age.
  const std::string outside = dir_ / "precious";
  writeFile(outside + "/b", "keep me");
  ageBy(outside + "/b", 40 * kDay);
  ASSERT_EQ(::rename((cache() + "/02").c_str(), (dir_ / "moved-02").c_str()), 0);
  ASSERT_EQ(testing::makeSymlink(outside.c_str(), (cache() + "/02").c_str()), 0);

  const auto results = Freeing(r, autoPick, nullptr);
  ASSERT_EQ(results.size(), 1u);
  // The refused path is passed over, and the result says so.
  EXPECT_EQ(results[0].Err, "1 of 3 files stayed: refusing to remove " + cache() + "/02/b: not inside " + cache());
  EXPECT_EQ(testing::readFile(outside + "/b"), "keep me");
  EXPECT_FALSE(pathExists(cache() + "/01/a"));
  EXPECT_FALSE(pathExists(cache() + "/03/c"));
}

// On a volume that can clone, the free space the volume gains is the figure
// to compare: files that share no blocks give back what the plan said.
class GoCacheVolumeTest : public GoCacheTest {
 protected:
  static void SetUpTestSuite() { volume_ = new testing::ReflinkVolume(); }
  static void TearDownTestSuite() {
    delete volume_;
    volume_ = nullptr;
  }
  void SetUp() override {
    if (!volume_->mounted()) GTEST_SKIP() << "no XFS volume: " << volume_->reason();
    GoCacheTest::SetUp();
  }
  static testing::ReflinkVolume* volume_;
};
testing::ReflinkVolume* GoCacheVolumeTest::volume_ = nullptr;

int64_t volumeFree(const std::string& path) {
  testing::syncAll();
  return diskSpace(path).free;
}

// XFS releases the blocks of unlinked files in the background, so the free
// space settles a moment after the removal (longer on a busy machine): wait
// up to a minute for it to change, then for it to hold still.
int64_t settledFree(const std::string& path, int64_t before) {
  int64_t last = volumeFree(path);
  for (int i = 0, still = 0; i < 1200 && still < 5; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t now = volumeFree(path);
    still = (now == last && now != before) ? still + 1 : 0;
    last = now;
  }
  return last;
}

TEST_F(GoCacheVolumeTest, FreedSpaceMatchesThePlan) {
  const std::string dir = volume_->path() + "/go-build";
  fakeGo(dir, "");
  for (int i = 0; i < 16; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x/e%d-d", i, i);
    writeFile(dir + "/" + name, block(256 * 1024));
    ageBy(dir + "/" + name, (40 - i) * kDay);
  }
  Report r = scanGo(0.002);
  ASSERT_EQ(r.Plan.size(), 1u);
  const int64_t before = volumeFree(dir);
  Freeing(r, autoPick, nullptr);
  const int64_t after = settledFree(dir, before);
  EXPECT_EQ(after - before, r.Plan[0].Bytes);
  EXPECT_LE(sizeOf(dir).bytes, 2000000);
}

}  // namespace
}  // namespace tarn
