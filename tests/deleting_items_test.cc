// The plan items that delete what a scan found (temp leftovers, old browser
// builds, old Xcode build folders, old Codex releases), freed through
// `tarn free --only ID --yes`: each removes exactly what the plan said, no
// more, nothing outside its folder, and leaves one ledger line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/size.h"
#include "harness.h"
#include "ledger_lines.h"

namespace tarn::testing {
namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86400;

// Where an item's fixture lies: the folders it deletes in, what it must
// delete, what it must leave, and the planned folder that gets a link out.
struct layout {
  std::vector<std::string> roots;
  std::vector<std::string> planned;
  std::vector<std::string> kept;
  std::string linkIn;
};

struct itemCase {
  const char* name;
  const char* id;
  std::function<layout(FixtureHome&)> make;
};

void PrintTo(const itemCase& c, std::ostream* os) { *os << c.name; }

// Places a link to `target` in the folder `dir` without changing the times
// the scan judges the folder by.
void linkKeepingTimes(const std::string& target, const std::string& dir) {
  struct stat st;
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
  const std::string link = dir + "/link-out";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Every path below the fixture's home and temp folder, links not followed,
// leaving out the state folder that tarn itself writes.
std::set<std::string> listing(const FixtureHome& fx) {
  namespace fs = std::filesystem;
  std::set<std::string> out;
  for (const std::string& top : {fx.home(), fx.tmp()}) {
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      const std::string p = e.path().string();
      if (p == fx.stateDir() || p.starts_with(fx.stateDir() + "/")) continue;
      out.insert(p);
    }
  }
  return out;
}

bool under(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    if (path == f || path.starts_with(f + "/")) return true;
  }
  return false;
}

int64_t walkedBytes(const std::vector<std::string>& roots) {
  int64_t total = 0;
  for (const std::string& root : roots) total += tarn::sizeOf(root).bytes;
  return total;
}

// The plan item `id` as `tarn plan --json` prints it; null when not planned.
nlohmann::json plannedItem(const FixtureHome& fx, const std::string& id) {
  const RunResult r = fx.run({"plan", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json plan = nlohmann::json::parse(r.out);
  if (plan.is_array()) {
    for (const nlohmann::json& it : plan) {
      if (it["id"] == id) return it;
    }
  }
  return nullptr;
}

// One folder of a fixture: a file of `bytes` in it (none when 0), all of it
// `age` seconds old, and whether the item must delete it.
struct folderSpec {
  std::string path;
  size_t bytes;
  double age;
  bool planned;
};

// Makes the folders; the first planned one gets the link out.
layout lay(std::vector<std::string> roots, const std::vector<folderSpec>& folders) {
  layout l;
  l.roots = std::move(roots);
  for (const folderSpec& f : folders) {
    if (f.bytes > 0) writeFile(f.path + "/data", std::string(f.bytes, 'd'));
    makeDirs(f.path);
    ageTree(f.path, f.age);
    (f.planned ? l.planned : l.kept).push_back(f.path);
  }
  l.linkIn = l.planned.at(0);
  return l;
}

layout tempLeftovers(FixtureHome& fx) {
  // The system temp folder is reached through a link, as /tmp is on a Mac.
  const std::string system = fx.path("private-tmp");
  makeDirs(system);
  EXPECT_EQ(::symlink(system.c_str(), fx.path("tmp-link").c_str()), 0);
  fx.env["TARN_SYSTEM_TMP"] = fx.path("tmp-link");
  const std::string tmp = fx.tmp();
  layout l = lay({tmp, system}, {
                                    {tmp + "/go-build4242", 20000, 10 * kHour, true},
                                    {tmp + "/TestServe1234567", 9000, 8 * kHour, true},
                                    {system + "/go-build99", 30000, 30 * kHour, true},
                                    {tmp + "/go-build77", 5000, 1 * kHour, false},  // not untouched long enough
                                    {tmp + "/notes", 5000, 30 * kHour, false},
                                    {system + "/claude-" + std::to_string(::getuid()), 5000, 30 * kHour, false},
                                });
  // A link named like a leftover is no leftover, whatever it points to.
  const std::string named = tmp + "/go-build555";
  EXPECT_EQ(::symlink(fx.path("outside").c_str(), named.c_str()), 0);
  ageBy(named, 30 * kHour);
  l.kept.push_back(named);
  return l;
}

layout puppeteerOld(FixtureHome& fx) {
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  const std::string folder = fx.path(".cache/puppeteer");
  return lay({folder}, {
                           {folder + "/chrome/linux-119.0.6045.105", 8000, 300, true},
                           {folder + "/chrome/linux-118.0.5993.70", 7000, 400, true},
                           {folder + "/chrome-headless-shell/linux-119.0.6045.105", 6000, 300, true},
                           {folder + "/chrome/linux-120.0.6099.109", 8000, 100, false},
                           {folder + "/chrome-headless-shell/linux-120.0.6099.109", 6000, 100, false},
                           {folder + "/chrome/notes", 1000, 900, false},  // not named like a build
                       });
}

layout xcodeDerivedOld(FixtureHome& fx) {
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  const std::string dd = fx.path("Library/Developer/Xcode/DerivedData");
  return lay({dd}, {
                       {dd + "/App-abc", 40000, 20 * kDay, true},
                       {dd + "/Empty-def", 0, 20 * kDay, true},  // no files: old
                       {dd + "/Lib-ghi", 4000, 30 * kDay, true},
                       {dd + "/App-new", 4000, 2 * kDay, false},
                       {dd + "/ModuleCache.noindex", 4000, 1 * kDay, false},
                   });
}

// Releases 0.39 to 0.42 of one package, 0.40 the current one; one release
// of another package.
layout codexReleases(const std::string& codex) {
  const std::string packages = codex + "/packages";
  const std::string releases = packages + "/standalone/releases";
  layout l = lay({packages}, {
                                 {releases + "/0.41.0", 7000, 200, true},
                                 {releases + "/0.39.0", 5000, 400, true},
                                 {releases + "/0.40.0", 6000, 300, false},
                                 {releases + "/0.42.0", 8000, 100, false},
                                 {packages + "/cli/releases/1.0.0", 3000, 500, false},
                                 {codex + "/sessions", 3000, 40 * kDay, false},
                             });
  EXPECT_EQ(::symlink((releases + "/0.40.0").c_str(), (packages + "/standalone/current").c_str()), 0);
  return l;
}

layout codexOldBuilds(FixtureHome& fx) {
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  return codexReleases(fx.path(".codex"));
}

layout codexOldBuildsLinkedFolder(FixtureHome& fx) {
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  const std::string real = fx.path("data/codex");
  layout l = codexReleases(real);
  EXPECT_EQ(::symlink(real.c_str(), fx.path(".codex").c_str()), 0);
  return l;
}

class DeletingItems : public ::testing::TestWithParam<itemCase> {};

TEST_P(DeletingItems, FreeRemovesWhatWasPlannedAndNothingElse) {
  const itemCase& c = GetParam();
  FixtureHome fx;
  const std::string outside = fx.path("outside");
  writeFile(outside + "/precious", "keep me\n");
  const layout l = c.make(fx);
  linkKeepingTimes(outside, l.linkIn);

  const nlohmann::json item = plannedItem(fx, c.id);
  ASSERT_TRUE(item.is_object()) << c.id << " not planned";
  const int64_t planned = item["bytes"];
  EXPECT_GT(planned, 0);
  const std::set<std::string> before = listing(fx);
  const int64_t walkedBefore = walkedBytes(l.roots);

  const RunResult r = fx.run({"free", "--only", c.id, "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  → " + item["title"].get<std::string>() + "\n"), std::string::npos) << r.out;

  EXPECT_EQ(walkedBefore - walkedBytes(l.roots), planned);
  for (const std::string& p : l.planned) EXPECT_FALSE(pathExists(p)) << p;
  for (const std::string& p : l.kept) EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(p))) << p;
  std::set<std::string> expected;
  for (const std::string& p : before) {
    if (!under(p, l.planned)) expected.insert(p);
  }
  EXPECT_EQ(listing(fx), expected);
  EXPECT_EQ(readFile(outside + "/precious"), "keep me\n");

  const std::vector<std::string> text = ledgerText(fx);
  ASSERT_EQ(text.size(), 1u);
  const nlohmann::json line = nlohmann::json::parse(text[0]);
  EXPECT_EQ(text[0], line.dump()) << "one compact line, keys sorted";
  std::vector<std::string> keys;
  for (const auto& [key, value] : line.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "bytes", "cmd", "err", "id", "title"}));
  EXPECT_TRUE(std::regex_match(line["at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << line["at"];
  EXPECT_EQ(line["bytes"], planned);
  EXPECT_EQ(line["cmd"], item["cmd"]);
  EXPECT_EQ(line["err"], "");
  EXPECT_EQ(line["id"], c.id);
  EXPECT_EQ(line["title"], item["title"]);

  EXPECT_TRUE(plannedItem(fx, c.id).is_null()) << "nothing it planned is left";
}

INSTANTIATE_TEST_SUITE_P(Items, DeletingItems,
                         ::testing::Values(itemCase{"TempLeftovers", "temp-leftovers", tempLeftovers},
                                           itemCase{"PuppeteerOld", "puppeteer-old", puppeteerOld},
                                           itemCase{"XcodeDerivedOld", "xcode-derived-old", xcodeDerivedOld},
                                           itemCase{"CodexOldBuilds", "codex-old-builds", codexOldBuilds},
                                           itemCase{"CodexOldBuildsLinkedFolder", "codex-old-builds",
                                                    codexOldBuildsLinkedFolder}),
                         [](const ::testing::TestParamInfo<itemCase>& info) { return info.param.name; });

// A relative CODEX_HOME (here taken from the home folder tarn runs in) names
// no folder the guarded removal would delete in: offering the releases would
// only record bytes as freed on every run while they stay.
TEST(DeletingItemsRelative, CodexHomeGivesNoOldBuildsItem) {
  FixtureHome fx;
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  fx.env["CODEX_HOME"] = "data/codex";
  const layout l = codexReleases(fx.path("data/codex"));
  EXPECT_TRUE(plannedItem(fx, "codex-old-builds").is_null());
  const RunResult r = fx.run({"free", "--only", "codex-old-builds", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& p : l.planned) EXPECT_TRUE(pathExists(p)) << p;
  EXPECT_TRUE(ledgerText(fx).empty());
}

// A leftover folder that holds a mount of a folder from elsewhere: the scan
// does not count it, the removal does not enter it, and the action says what
// stayed instead of claiming the bytes.
TEST(DeletingItemsGuards, NeverAcrossAMount) {
  FixtureHome fx;
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  const std::string victim = fx.path("victim");
  writeFile(victim + "/precious", std::string(1 << 20, 'v'));
  const std::string leftover = fx.tmp() + "/go-build222";
  writeFile(leftover + "/own", std::string(20000, 'o'));
  makeDirs(leftover + "/mnt");
  ageTree(leftover, 30 * kHour);
  BindMount bind(victim, leftover + "/mnt");
  if (!bind.mounted()) GTEST_SKIP() << bind.reason();

  const nlohmann::json item = plannedItem(fx, "temp-leftovers");
  ASSERT_TRUE(item.is_object());
  EXPECT_EQ(item["bytes"], tarn::sizeOf(leftover + "/own").bytes);

  const RunResult r = fx.run({"free", "--only", "temp-leftovers", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string why = "1 of 1 folder stayed: not removing " + leftover + "/mnt: another file system is mounted there";
  EXPECT_NE(r.out.find("  ! 1 temp folders from killed Go builds and tests: " + why + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(victim + "/precious"), std::string(1 << 20, 'v'));
  EXPECT_TRUE(pathExists(leftover + "/mnt/precious"));
  EXPECT_FALSE(pathExists(leftover + "/own"));
  const std::vector<nlohmann::json> lines = ledgerLines(fx);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["err"], why);
  EXPECT_EQ(lines[0]["bytes"], item["bytes"]);
}

// When the running processes cannot be listed, a leftover may be in use:
// it is not offered.
TEST(DeletingItemsGuards, NoTempFolderWithoutAProcessTable) {
  FixtureHome fx;
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  writeFile(fx.tmp() + "/go-build31/data", std::string(20000, 'd'));
  ageTree(fx.tmp() + "/go-build31", 30 * kHour);
  ASSERT_TRUE(plannedItem(fx, "temp-leftovers").is_object());
#ifdef __SANITIZE_ADDRESS__
  // A sanitizer build stops its threads through /proc at exit, whatever its
  // options say, and this run hides /proc: the plain build tests this.
  GTEST_SKIP() << "needs /proc at exit in a sanitizer build";
#endif
  const std::optional<RunResult> blind = fx.runWithoutProcessTable({"free", "--only", "temp-leftovers", "--yes"});
  if (!blind) GTEST_SKIP() << "the process table cannot be hidden here (needs root)";
  EXPECT_EQ(blind->status, 0) << blind->err;
  EXPECT_NE(blind->out.find("Nothing to free without asking you."), std::string::npos) << blind->out;
  EXPECT_TRUE(pathExists(fx.tmp() + "/go-build31/data"));
}

}  // namespace
}  // namespace tarn::testing
