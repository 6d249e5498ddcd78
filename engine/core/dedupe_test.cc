#include "core/dedupe.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/json_read.h"
#include "base/paths.h"
#include "runtime/config.h"
#include "core/file_hash.h"
#include "runtime/run_context.h"
#include "core/scanner.h"
#include "runtime/size.h"
#include "core/step_testing.h"
#include "git_fixture.h"
#include "harness.h"
#include "platform/fs.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::ageBy;
using testing::makeDirs;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr double kTwoHours = 2 * 3600;

// Content that no other test file shares by chance.
std::string content(size_t size, int seed) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A file written two hours ago, past the default quiet period.
void put(const std::string& path, const std::string& data, int mode = 0644) {
  writeFile(path, data, mode);
  ageBy(path, kTwoHours);
}

struct fileId {
  uint64_t dev;
  uint64_t ino;
};
fileId idOf(const std::string& path) {
  platform::fileStat st;
  EXPECT_EQ(testing::lstatPath(path, &st), 0) << path;
  return {st.dev, st.ino};
}

int64_t privateOf(const std::string& path) {
  auto p = privateSize(path);
  EXPECT_TRUE(p.has_value()) << path;
  return p.value_or(-1);
}

Worktree worktree(const std::string& repo, const std::string& path, const std::string& owner, bool locked = false,
                  bool inUse = false) {
  Worktree wt;
  wt.Path = path;
  wt.Repo = repo;
  wt.Owner = owner;
  wt.Locked = locked;
  wt.InUse = inUse;
  return wt;
}

// One scan with only the identical-file step, over worktrees set by hand as
// the worktree step would have.
Report scanWith(const std::vector<Worktree>& worktrees, const scanOptions& opts = {}) {
  std::vector<scanStep> steps = {{"Agent worktrees", [worktrees](scanner& s) {
                                    s.withReport([&](Report& r) { r.Worktrees = worktrees; });
                                  }}};
  return buildReportWith(defaultConfig(), nullptr, steps, [](scanner& s) { s.dedupe(); }, opts);
}

const Item* shareItem(const Report& r) { return testing::findItem(r, "share-identical"); }

using testing::ScopedEnv;

// TARN_DEDUPE_QUIET as a case gives it; nullptr unsets it.

class IdenticalFiles : public testing::ReflinkSuite {
 protected:
  void SetUp() override {
    ReflinkSuite::SetUp();
    if (IsSkipped()) return;
    base_ = at(::testing::UnitTest::GetInstance()->current_test_info()->name());
    makeDirs(base_);
  }

  // The scene scanned as the pipeline would, with the ledger in a state
  // folder of this test's own.
  const Item& plan() {
    xdg_.emplace("XDG_STATE_HOME", state_.path());
    report_ = scanWith(sceneWorktrees());
    const Item* it = shareItem(report_);
    EXPECT_NE(it, nullptr);
    static const Item kNone;
    return it ? *it : kNone;
  }
  std::string ledger() const { return readFile(state_.path() + "/tarn/ledger.jsonl"); }

  // A repository with its bare remote and five linked worktrees: w1 made by
  // an agent inside the repository's folder, w2 by an agent beside it, w3
  // locked, w4 the user's own, w5 an agent's that holds a clone already.
  // Every checkout has the same dependency and build files.
  void buildScene() {
    repo_ = base_ + "/app";
    testing::makeRepo(repo_);
    const std::vector<std::pair<std::string, std::string>> trees = {
        {w(1), "agent-w1"}, {w(2), "agent-w2"}, {w(3), "agent-w3"}, {w(4), "feature"}, {w(5), "agent-w5"}};
    for (const auto& [path, branch] : trees) testing::addWorktree(repo_, path, branch);
    testing::git(repo_, {"worktree", "lock", w(3)});

    big_ = content(100'000, 1);
    for (const std::string& root : {repo_, w(1), w(2), w(3), w(4)}) put(root + "/node_modules/pkg/big.js", big_);
    // Already a clone of the repository's copy: nothing to give back.
    makeDirs(w(5) + "/node_modules/pkg");
    ASSERT_EQ(platform::cloneFile(platform::kCwd, (repo_ + "/node_modules/pkg/big.js").c_str(), platform::kCwd,
                                  (w(5) + "/node_modules/pkg/big.js").c_str()),
              0);
    ageBy(w(5) + "/node_modules/pkg/big.js", kTwoHours);
    // A dependency that carries its own repository is compared like any file.
    put(w(2) + "/node_modules/gitdep/.git/objects/big", big_);
    // Neither a hard link, nor a symbolic link, nor a file outside the
    // dependency and build folders is a candidate.
    put(w(2) + "/node_modules/pkg/linked.js", big_);
    ASSERT_EQ(testing::makeHardLink((w(2) + "/node_modules/pkg/linked.js"), (w(2) + "/linked-elsewhere")), 0);
    ASSERT_EQ(testing::makeSymlink("big.js", (w(2) + "/node_modules/pkg/link.js")), 0);
    put(w(2) + "/src/big.js", big_);

    // The smallest size compared, found in a nested build folder.
    small_ = content(4096, 2);
    for (const std::string& root : {w(1), w(2)}) put(root + "/packages/web/build/small.bin", small_);
    // One byte smaller: never compared.
    for (const std::string& root : {w(1), w(2)}) put(root + "/dist/tiny.bin", content(4095, 3));
    // Equal in the first 64 KiB only.
    std::string near = content(100'000, 4);
    put(w(1) + "/dist/near.bin", near);
    near[90'000] ^= 1;
    put(w(2) + "/dist/near.bin", near);
  }

  std::string w(int n) const {
    // w1 lies inside the repository's folder, as Claude Code puts them.
    return n == 1 ? repo_ + "/.claude/worktrees/w1" : base_ + "/wt/w" + std::to_string(n);
  }

  std::vector<Worktree> sceneWorktrees() const {
    return {worktree(repo_, w(1), "claude"), worktree(repo_, w(2), "claude"),
            worktree(repo_, w(3), "claude", /*locked=*/true), worktree(repo_, w(4), "git"),
            worktree(repo_, w(5), "claude")};
  }

  // The copies the scene offers to replace.
  std::vector<std::string> expectedDups() const {
    return {w(1) + "/node_modules/pkg/big.js", w(2) + "/node_modules/gitdep/.git/objects/big",
            w(2) + "/node_modules/pkg/big.js", w(2) + "/packages/web/build/small.bin"};
  }

  std::string base_;
  std::string repo_;
  std::string big_;
  std::string small_;
  TempDir state_;
  std::optional<ScopedEnv> xdg_;
  Report report_;
};

TEST_F(IdenticalFiles, OffersTheCopiesInIdleAgentWorktrees) {
  buildScene();
  dupSearch found = findIdenticalFiles(sceneWorktrees(), dedupeLimits{});
  EXPECT_FALSE(found.cutShort);
  // Largest size first; the repository's copy stays, then the one whose
  // path comes first.
  ASSERT_EQ(found.groups.size(), 2u);
  const dupGroup& big = found.groups[0];
  EXPECT_EQ(big.keeper.path, repo_ + "/node_modules/pkg/big.js");
  EXPECT_FALSE(big.keeper.isMutable);
  ASSERT_EQ(big.dups.size(), 3u);
  EXPECT_EQ(big.dups[0].path, w(1) + "/node_modules/pkg/big.js");  // walked as its own root
  EXPECT_EQ(big.dups[1].path, w(2) + "/node_modules/gitdep/.git/objects/big");
  EXPECT_EQ(big.dups[2].path, w(2) + "/node_modules/pkg/big.js");
  const dupGroup& small = found.groups[1];
  EXPECT_EQ(small.keeper.path, w(1) + "/packages/web/build/small.bin");
  ASSERT_EQ(small.dups.size(), 1u);
  EXPECT_EQ(small.dups[0].path, w(2) + "/packages/web/build/small.bin");
  for (const dupGroup& g : found.groups) {
    EXPECT_EQ(g.keeper.sum, hashFile(g.keeper.path, 0).sum);
    for (const dupFile& d : g.dups) {
      EXPECT_EQ(d.sum, g.keeper.sum);
      EXPECT_EQ(d.priv, privateOf(d.path));
    }
  }

  Report r = scanWith(sceneWorktrees());
  ASSERT_EQ(r.Plan.size(), 1u);
  const Item& it = r.Plan[0];
  EXPECT_EQ(it.ID, "share-identical");
  EXPECT_EQ(it.Title, "4 identical files across agent worktrees");
  EXPECT_EQ(it.Why,
            "They become APFS clones of one copy: each file stays where it is and still opens and builds the same, "
            "but the space is stored once.");
  EXPECT_EQ(it.Kind, "share");
  int64_t bytes = 0;
  for (const std::string& p : expectedDups()) bytes += privateOf(p);
  EXPECT_EQ(it.Bytes, bytes);
  EXPECT_GE(it.Bytes, 3 * 100'000 + 4096);
  EXPECT_EQ(it.Shown, 0);
  EXPECT_TRUE(it.Auto);
  EXPECT_FALSE(it.Skip);
  EXPECT_EQ(it.Owner, "");
  EXPECT_EQ(it.Cmd, "replace each duplicate with an APFS clone (clonefile)");
  EXPECT_TRUE(static_cast<bool>(it.action));
}

TEST_F(IdenticalFiles, FreeingSharesTheCopiesAndKeepsWhatMakesThemTheirs) {
  buildScene();
  // The same attribute on every copy of big.js (copies must agree on them);
  // one copy with its own mode, set-user-id bit, group and exact times.
  for (const std::string& root : {repo_, w(1), w(2)}) {
    const std::string p = root + "/node_modules/pkg/big.js";
    ASSERT_EQ(testing::setLinkXattr(p, "user.origin", "npm"), 0);
  }
  ASSERT_EQ(testing::setLinkXattr((w(2) + "/node_modules/gitdep/.git/objects/big"), "user.origin", "npm"), 0);
  const std::string special = w(2) + "/node_modules/pkg/big.js";
  ASSERT_EQ(testing::setPathOwner(special, 0, 4321), 0);
  ASSERT_EQ(testing::setPathMode(special, 04755), 0);
  ASSERT_EQ(testing::setPathTimes(special, {1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321},
                                  /*followLink=*/false),
            0);

  const std::vector<std::string> dups = expectedDups();
  std::map<std::string, platform::fileStat> before;
  for (const std::string& p : dups) ASSERT_EQ(testing::lstatPath(p, &before[p]), 0);
  const std::vector<std::string> untouched = {repo_ + "/node_modules/pkg/big.js", w(3) + "/node_modules/pkg/big.js",
                                              w(4) + "/node_modules/pkg/big.js", w(5) + "/node_modules/pkg/big.js",
                                              w(1) + "/packages/web/build/small.bin", w(2) + "/node_modules/pkg/linked.js",
                                              w(2) + "/src/big.js", w(2) + "/dist/near.bin"};
  std::map<std::string, fileId> untouchedIds;
  for (const std::string& p : untouched) untouchedIds[p] = idOf(p);

  const Item& it = plan();
  ASSERT_TRUE(it.action);
  EXPECT_TRUE(it.action().ok());

  for (const std::string& p : dups) {
    SCOPED_TRACE(p);
    platform::fileStat st;
    ASSERT_EQ(testing::lstatPath(p, &st), 0);
    const platform::fileStat& old = before[p];
    EXPECT_TRUE((st.kind == platform::fileKind::regular));
    EXPECT_EQ(st.mode, old.mode);
    EXPECT_EQ(st.uid, old.uid);
    EXPECT_EQ(st.gid, old.gid);
    EXPECT_EQ(st.size, old.size);
    EXPECT_EQ(st.nlink, 1u);
    EXPECT_EQ(st.atime.sec, old.atime.sec);
    EXPECT_EQ(st.atime.nsec, old.atime.nsec);
    EXPECT_EQ(st.mtime.sec, old.mtime.sec);
    EXPECT_EQ(st.mtime.nsec, old.mtime.nsec);
    EXPECT_EQ(privateOf(p), 0);  // every extent shared with the keeper
  }
  platform::fileStat st;
  ASSERT_EQ(testing::lstatPath(special, &st), 0);
  EXPECT_EQ(st.mode & 07777, 04755u);
  EXPECT_EQ(st.gid, 4321u);
  EXPECT_EQ(st.mtime.nsec, 987'654'321);
  EXPECT_TRUE(readFile(special) == big_);
  EXPECT_TRUE(readFile(w(2) + "/packages/web/build/small.bin") == small_);
  std::string value;
  EXPECT_EQ(testing::getLinkXattr(special, "user.origin", &value), 0);
  EXPECT_EQ(value, "npm");
  for (const auto& [p, id] : untouchedIds) {
    EXPECT_EQ(idOf(p).ino, id.ino) << p;
  }
  // Shared in place or not, what was no dup shares none of its blocks.
  for (const std::string& p : {w(3) + "/node_modules/pkg/big.js", w(4) + "/node_modules/pkg/big.js",
                               w(2) + "/node_modules/pkg/linked.js", w(2) + "/src/big.js", w(2) + "/dist/near.bin"}) {
    EXPECT_GT(privateOf(p), 0) << p;
  }
  // No temporary clone stays behind.
  for (const std::string& p : dups) {
    for (const auto& e : std::filesystem::directory_iterator(dirName(p))) {
      EXPECT_EQ(e.path().filename().string().rfind(".tarn-clone-", 0), std::string::npos) << e.path();
    }
  }

  // One detail line for the run.
  const std::string lines = ledger();
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  auto line = parseJSON(lines);
  ASSERT_TRUE(line.ok());
  const std::string at = line->find("at")->asString();
  EXPECT_TRUE(timestamp::parse(at).has_value()) << at;
  EXPECT_EQ(at.find('.'), std::string::npos) << at;  // whole seconds
  EXPECT_EQ(lines, "{\"at\":\"" + at + "\",\"bytes\":" + std::to_string(it.Bytes) +
                        ",\"id\":\"share-identical-detail\",\"replaced\":4,\"skipped\":0}\n");

  // The shared copies have nothing more to give; another run of the same
  // action finds every copy replaced and touches nothing.
  EXPECT_EQ(shareItem(scanWith(sceneWorktrees())), nullptr);
  std::map<std::string, fileId> after;
  for (const std::string& p : dups) after[p] = idOf(p);
  EXPECT_TRUE(it.action().ok());
  for (const std::string& p : dups) EXPECT_EQ(idOf(p).ino, after[p].ino) << p;
  const std::string second = ledger().substr(lines.size());
  EXPECT_NE(second.find(",\"bytes\":0,\"id\":\"share-identical-detail\",\"replaced\":0,\"skipped\":4}\n"),
            std::string::npos)
      << second;
}

TEST_F(IdenticalFiles, WhatChangedAfterThePlanIsLeftAlone) {
  buildScene();
  const Item& it = plan();
  ASSERT_TRUE(it.action);

  // A copy touched by a nanosecond.
  const std::string touched = w(1) + "/node_modules/pkg/big.js";
  platform::fileStat st;
  ASSERT_EQ(testing::lstatPath(touched, &st), 0);
  st.mtime.nsec = (st.mtime.nsec + 1) % 1'000'000'000;
  ASSERT_EQ(testing::setPathTimes(touched, st.atime, st.mtime, /*followLink=*/false), 0);
  // A keeper swapped for a link to a file of the same content: its copy
  // stays, and so does what the link points to.
  const std::string keeper = w(1) + "/packages/web/build/small.bin";
  const std::string target = base_ + "/elsewhere.bin";
  put(target, small_);
  const fileId targetId = idOf(target);
  ASSERT_EQ(testing::removeFile(keeper), 0);
  ASSERT_EQ(testing::makeSymlink(target, keeper), 0);
  const fileId smallDup = idOf(w(2) + "/packages/web/build/small.bin");

  EXPECT_TRUE(it.action().ok());
  EXPECT_EQ(idOf(touched).ino, st.ino);
  EXPECT_GT(privateOf(touched), 0);  // shares nothing
  EXPECT_EQ(idOf(w(2) + "/packages/web/build/small.bin").ino, smallDup.ino);
  EXPECT_GT(privateOf(w(2) + "/packages/web/build/small.bin"), 0);
  EXPECT_EQ(idOf(target).ino, targetId.ino);
  EXPECT_TRUE(readFile(target) == small_);
  platform::fileStat link;
  ASSERT_EQ(testing::lstatPath(keeper, &link), 0);
  EXPECT_TRUE((link.kind == platform::fileKind::symlink));
  EXPECT_NE(ledger().find("\"replaced\":2,\"skipped\":2}"), std::string::npos) << ledger();
}

TEST_F(IdenticalFiles, AKeeperEditedAfterThePlanKeepsItsGroupAsItWas) {
  buildScene();
  const Item& it = plan();
  ASSERT_TRUE(it.action);
  // Rewritten in place with the same length, its time put back: only the
  // change time tells.
  const std::string keeper = repo_ + "/node_modules/pkg/big.js";
  platform::fileStat st;
  ASSERT_EQ(testing::lstatPath(keeper, &st), 0);
  {
    std::fstream f(keeper, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(50'000);
    f.put('!');
  }
  ASSERT_EQ(testing::setPathTimes(keeper, st.atime, st.mtime, /*followLink=*/false), 0);
  std::map<std::string, fileId> ids;
  for (const std::string& p : expectedDups()) ids[p] = idOf(p);

  EXPECT_TRUE(it.action().ok());
  for (const std::string& p : expectedDups()) {
    const bool isSmall = p.find("small.bin") != std::string::npos;
    const bool replaced = idOf(p).ino != ids[p].ino || privateOf(p) == 0;
    EXPECT_EQ(replaced, isSmall) << p;
    EXPECT_TRUE(readFile(p) == (isSmall ? small_ : big_)) << p;
  }
  EXPECT_NE(ledger().find("\"replaced\":1,\"skipped\":3}"), std::string::npos) << ledger();
}

TEST_F(IdenticalFiles, OnlyAgentWorktreesThatNoOneHoldsAreReplaced) {
  const std::string repo = base_ + "/repo";
  const std::string data = content(20'000, 5);
  for (const std::string& root : {repo, base_ + "/a", base_ + "/b"}) put(root + "/node_modules/x.js", data);
  struct {
    const char* name;
    std::vector<Worktree> worktrees;
    size_t dups;
  } cases[] = {
      {"no worktrees", {}, 0},
      {"all held",
       {worktree(repo, base_ + "/a", "claude", /*locked=*/true), worktree(repo, base_ + "/b", "codex", false,
                                                                         /*inUse=*/true)},
       0},
      {"the user's own", {worktree(repo, base_ + "/a", "git"), worktree(repo, base_ + "/b", "git")}, 0},
      {"one free", {worktree(repo, base_ + "/a", "git"), worktree(repo, base_ + "/b", "codex")}, 1},
      {"both free", {worktree(repo, base_ + "/a", "cursor"), worktree(repo, base_ + "/b", "codex")}, 2},
  };
  for (const auto& c : cases) {
    dupSearch found = findIdenticalFiles(c.worktrees, dedupeLimits{});
    size_t dups = 0;
    for (const dupGroup& g : found.groups) dups += g.dups.size();
    EXPECT_EQ(dups, c.dups) << c.name;
    EXPECT_EQ(shareItem(scanWith(c.worktrees)) != nullptr, c.dups > 0) << c.name;
  }
  // Identical files in the repository's own folder are never replaced.
  put(repo + "/build/copy.js", data);
  dupSearch found = findIdenticalFiles({worktree(repo, base_ + "/a", "git")}, dedupeLimits{});
  EXPECT_TRUE(found.groups.empty());
}

TEST_F(IdenticalFiles, TheQuietPeriodSparesRecentFiles) {
  const std::string repo = base_ + "/repo";
  const std::string data = content(8192, 6);
  put(repo + "/node_modules/x.js", data);
  put(base_ + "/a/node_modules/x.js", data);
  ageBy(base_ + "/a/node_modules/x.js", 10 * 60);
  const std::vector<Worktree> wts = {worktree(repo, base_ + "/a", "claude")};
  struct {
    const char* value;  // nullptr: unset
    bool offered;
  } cases[] = {
      {nullptr, false}, {"", false}, {"soon", false}, {"-1h", false}, {"15m", false},
      {"5m", true},     {"0", true}, {"9m59s", true},
  };
  for (const auto& c : cases) {
    environment env;
    env.dedupeQuiet = c.value ? c.value : "";
    EXPECT_EQ(shareItem(scanWith(wts, scanOptionsOf(env))) != nullptr, c.offered) << (c.value ? c.value : "unset");
  }
  // The scan goes by its options alone: the variable set after they were
  // read changes nothing, and two scans with different periods each keep
  // their own.
  scanOptions none;
  none.dedupeQuiet = duration::zero();
  {
    ScopedEnv quiet("TARN_DEDUPE_QUIET", "15m");
    Report spared;
    std::thread other([&] { spared = scanWith(wts); });
    EXPECT_NE(shareItem(scanWith(wts, none)), nullptr);
    other.join();
    EXPECT_EQ(shareItem(spared), nullptr);
  }
  // The repository's copy counts whatever its age.
  ageBy(repo + "/node_modules/x.js", 60);
  ageBy(base_ + "/a/node_modules/x.js", kTwoHours);
  EXPECT_NE(shareItem(scanWith(wts)), nullptr);
}

TEST_F(IdenticalFiles, BudgetsCutTheSearchShort) {
  const std::string repo = base_ + "/repo";
  put(repo + "/node_modules/large.bin", content(300'000, 7));
  put(base_ + "/a/node_modules/large.bin", content(300'000, 7));
  put(repo + "/node_modules/small.bin", content(5'000, 8));
  put(base_ + "/a/node_modules/small.bin", content(5'000, 8));
  const std::vector<Worktree> wts = {worktree(repo, base_ + "/a", "claude")};

  dedupeLimits noTime;
  noTime.budget = std::chrono::seconds(0);
  dupSearch none = findIdenticalFiles(wts, noTime);
  EXPECT_TRUE(none.cutShort);
  EXPECT_TRUE(none.groups.empty());

  // The largest size is hashed whole before the byte budget is looked at
  // again; what was found by then stands.
  dedupeLimits fewBytes;
  fewBytes.hashBudget = 1000;
  dupSearch partial = findIdenticalFiles(wts, fewBytes);
  EXPECT_TRUE(partial.cutShort);
  ASSERT_EQ(partial.groups.size(), 1u);
  EXPECT_EQ(baseName(partial.groups[0].keeper.path), "large.bin");
  Item it = shareIdenticalItem(partial.groups, partial.cutShort);
  EXPECT_EQ(it.Title, "1 identical file across agent worktrees");
  EXPECT_EQ(it.Why,
            "They become APFS clones of one copy: each file stays where it is and still opens and builds the same, "
            "but the space is stored once. Tarn stopped looking after 40 seconds, so it frees at least this much.");
}

TEST(IdenticalFilesElsewhere, NothingOnAVolumeThatCannotClone) {
  TempDir dir;
  if (platform::canClone(dir.path())) GTEST_SKIP() << "the temp folder's volume can clone";
  const std::string data = content(50'000, 9);
  put(dir / "repo/node_modules/x.js", data);
  put(dir / "a/node_modules/x.js", data);
  put(dir / "b/node_modules/x.js", data);
  const std::vector<Worktree> wts = {worktree(dir / "repo", dir / "a", "claude"),
                                     worktree(dir / "repo", dir / "b", "claude")};
  EXPECT_TRUE(findIdenticalFiles(wts, dedupeLimits{}).groups.empty());
  Report r = scanWith(wts);
  EXPECT_EQ(shareItem(r), nullptr);
}

TEST(DedupeQuietPeriod, ReadsTheVariable) {
  const std::pair<const char*, duration> cases[] = {
      {"0", duration(0)},
      {"15m", std::chrono::minutes(15)},
      {"1h30m", std::chrono::minutes(90)},
      {"-1h", std::chrono::hours(1)},
      {"soon", std::chrono::hours(1)},
      {"", std::chrono::hours(1)},
      {"15", std::chrono::hours(1)},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(dedupeQuietPeriod(value), want) << value;
  }
  EXPECT_EQ(scanOptionsOf(environment{}).dedupeQuiet, std::chrono::hours(1));
}

TEST(PickKeeper, ChoosesTheCopyThatStaysAndTheCopiesToReplace) {
  auto file = [](std::string path, bool isMutable, int64_t priv) {
    dupFile f;
    f.path = std::move(path);
    f.isMutable = isMutable;
    f.priv = priv;
    f.dev = 7;
    f.uid = 501;
    return f;
  };
  dupGroup g;
  EXPECT_FALSE(pickKeeper({file("/a", true, 8192)}, &g));

  // The repository's copy first, whatever its path or size.
  ASSERT_TRUE(pickKeeper({file("/a", true, 8192), file("/z", false, 8192), file("/b", true, 8192)}, &g));
  EXPECT_EQ(g.keeper.path, "/z");
  ASSERT_EQ(g.dups.size(), 2u);
  EXPECT_EQ(g.dups[0].path, "/a");
  EXPECT_EQ(g.dups[1].path, "/b");

  // Among agent copies, one that is already a clone stays.
  ASSERT_TRUE(pickKeeper({file("/a", true, 8192), file("/b", true, 0)}, &g));
  EXPECT_EQ(g.keeper.path, "/b");
  EXPECT_EQ(g.dups[0].path, "/a");

  // Only identical copies in agent worktrees, on the keeper's volume, of its
  // owner and with its flags, that would give something back.
  dupFile otherDev = file("/c", true, 8192), otherUid = file("/d", true, 8192), otherFlags = file("/e", true, 8192);
  otherDev.dev = 8;
  otherUid.uid = 502;
  otherFlags.flags = 0x10;
  ASSERT_TRUE(pickKeeper({file("/k", false, 8192), file("/shared", true, 0), file("/repo2", false, 8192), otherDev,
                          otherUid, otherFlags, file("/ok", true, 4096)},
                         &g));
  EXPECT_EQ(g.keeper.path, "/k");
  ASSERT_EQ(g.dups.size(), 1u);
  EXPECT_EQ(g.dups[0].path, "/ok");
  EXPECT_FALSE(pickKeeper({file("/k", false, 8192), file("/r", false, 8192)}, &g));
}

}  // namespace
}  // namespace tarn
