/*
 * Tests the agent-worktree step from parsing through removal. The pure checks cover parsing of
 * blocks in the form `git worktree list --porcelain` prints, choosing an owner from path and
 * branch, the ordered verdict rules and the status text round trip. Report checks build Worktree
 * values by hand with `listed` and pass them through `reportOf`, then read the sources, agent
 * parts and plan items that result. The fixture checks make real repositories and worktrees under
 * a temporary folder, with HOME pointed inside it and git's global and system configuration turned
 * off. They then exercise the repository search, one worktree's inspection, the whole step and the
 * removal action that checks each worktree again.
 */
#include "core/worktrees.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "core/scanner.h"
#include "core/step_testing.h"
#include "git_fixture.h"
#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::ageBy;
using testing::ageWorktree;
using testing::findItem;
using testing::git;
using testing::makeDirs;
using testing::pathExists;
using testing::writeFile;

// Seconds in one day, for ageing worktree files by whole days.
constexpr double kDay = 86400;

// Runs in a home of its own, with git reading no configuration of the
// machine's user.
class WorktreesTest : public ::testing::Test {
 protected:
  // Members are already initialised when this body runs, so `dir_` exists and HOME already points
  // at this folder.
  WorktreesTest() { makeDirs(home()); }
  std::string home() const { return dir_ / "home"; }

  // The worktree step alone, over `roots`.
  Report scanWorktrees(std::vector<std::string> roots) {
    // Only the home is set here; the roots go into the step's config on the next line.
    testing::stepSetup setup{.home = home()};
    setup.cfg.RepoRoots = std::move(roots);
    // Runs the worktree step alone, so the report holds only what that step adds.
    return testing::runStep(&scanner::worktrees, setup);
  }

  // Declared before the ScopedEnv members so the temporary folder exists when `home()` is
  // evaluated for HOME.
  testing::TempDir dir_;
  // Agent folders such as ~/.claude/worktrees then resolve inside the temporary home.
  testing::ScopedEnv home_{"HOME", home()};
  // Unset, so the default ~/.codex folder applies until a test sets CODEX_HOME itself.
  testing::ScopedEnv codexHome_{"CODEX_HOME", std::nullopt};
  // Git reads no global file, and the next variable stops it reading the system one, so the user's
  // settings cannot change commit, push or status results.
  testing::ScopedEnv gitGlobal_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  testing::ScopedEnv gitSystem_{"GIT_CONFIG_NOSYSTEM", "1"};
};

// Builds a Worktree as if inspection had already judged it: path /src/<name>, no Dirty or Unpushed
// counts, and Shown equal to Bytes, so nothing extra is shown.
Worktree listed(std::string name, std::string repo, std::string owner, std::string status, int64_t bytes) {
  Worktree wt;
  // Must come before `Name` takes `name` by move, or the path would be built from a moved-from
  // string.
  wt.Path = "/src/" + name;
  wt.Name = std::move(name);
  wt.RepoName = std::move(repo);
  wt.Owner = std::move(owner);
  wt.Status = std::move(status);
  wt.Bytes = wt.Shown = bytes;
  return wt;
}

// `idleDays` becomes WorktreeIdleDays, which the item texts quote: 7.5 appears as "8+ days" in
// SourcePartsAndItems.
Report reportOf(const std::vector<Worktree>& list, double idleDays = 7) {
  Config cfg = defaultConfig();
  cfg.WorktreeIdleDays = idleDays;
  // The report has one step, which feeds the fixed list to reportWorktrees. The trailing callback
  // does nothing.
  return buildReportWith(cfg, nullptr, {{"Agent worktrees", [&list](scanner& s) { reportWorktrees(s, list); }}},
                         [](scanner&) {});
}

// The name is the last path part. Only a refs/heads/ prefix is stripped from the branch. A
// "locked" line counts with or without a reason but "lockedx" does not. A prunable line changes
// none of these fields. A block without a worktree line leaves the path and name empty.
TEST(ParseWorktree, Blocks) {
  struct {
    const char* block;
    const char* path;
    const char* name;
    const char* branch;
    bool locked;
  } cases[] = {
      {"worktree /src/app-x\nHEAD 0123abcd\nbranch refs/heads/agent-x", "/src/app-x", "app-x", "agent-x", false},
      {"worktree /src/app-y\nHEAD 0123abcd\ndetached", "/src/app-y", "app-y", "", false},
      {"worktree /src/z\nHEAD 01\nbranch refs/heads/feature/z\nlocked", "/src/z", "z", "feature/z", true},
      {"worktree /src/w\nbranch refs/heads/w\nlocked agent is running\nprunable gitdir file points nowhere",
       "/src/w", "w", "w", true},
      {"worktree /src/v\nbranch refs/remotes/origin/v\nlockedx", "/src/v", "v", "refs/remotes/origin/v", false},
      {"HEAD 01\nbranch refs/heads/b", "", "", "b", false},
  };
  for (const auto& c : cases) {
    const Worktree wt = parseWorktree(c.block);
    EXPECT_EQ(wt.Path, c.path) << c.block;
    EXPECT_EQ(wt.Name, c.name) << c.block;
    EXPECT_EQ(wt.Branch, c.branch) << c.block;
    EXPECT_EQ(wt.Locked, c.locked) << c.block;
  }
}

// Agent folders decide by path, even outside the home for .claude. On a plain path, an agent- or
// worktree- branch falls to "claude". Near-miss folders like .cursorx stay "git".
TEST_F(WorktreesTest, Owners) {
  const std::string h = "/Users/me";
  const std::string tmp = "/private/var/folders/x/T";
  struct {
    std::string path;
    const char* branch;
    const char* owner;
  } cases[] = {
      {h + "/.claude/worktrees/fix", "feature/x", "claude"},
      {"/elsewhere/.claude/worktrees/fix", "main", "claude"},
      {h + "/.codex/worktrees/abc/app", "main", "codex"},
      {h + "/.cursor/worktrees/app/1", "main", "cursor"},
      {h + "/conductor/workspaces/app/tokyo", "main", "conductor"},
      {"/src/app/.conductor/tokyo", "main", "conductor"},
      {h + "/.claude-squad/worktrees/a", "main", "squad"},
      {tmp + "/vibe-kanban/worktrees/a", "main", "vibe"},
      {h + "/src/app-fix", "agent-fix", "claude"},
      {h + "/src/app-fix", "worktree-fix", "claude"},
      {h + "/src/app-x", "feature/x", "git"},
      {h + "/.cursorx/worktrees/a", "main", "git"},
  };
  for (const auto& c : cases) {
    // Home and temp folder are passed in, so the owner rules never read the real ones.
    EXPECT_EQ(worktreeOwner(c.path, c.branch, h, tmp), c.owner) << c.path << " on " << c.branch;
  }
  // Once CODEX_HOME is set, only its worktrees folder counts for "codex", and ~/.codex/worktrees
  // becomes a plain "git" path. The ScopedEnv restores the variable when the test ends.
  testing::ScopedEnv codex("CODEX_HOME", "/opt/codex");
  EXPECT_EQ(worktreeOwner("/opt/codex/worktrees/a", "main", h, tmp), "codex");
  EXPECT_EQ(worktreeOwner(h + "/.codex/worktrees/a", "main", h, tmp), "git");
}

// The rules apply in the order locked, in use, uncommitted, unpushed, recent, then finished, so a
// locked, busy, dirty worktree is still "locked". A count of -1 means the check failed and falls
// in the same group as a positive count. The idle threshold compares the raw days, so 6.99 is
// "recent" even though its text rounds to 7, and halves round to even: 2.5 gives 2 and 12.5 gives
// 12.
TEST(Verdict, RulesInOrder) {
  auto wt = [](bool locked, bool inUse, int dirty, int unpushed, double idle) {
    Worktree w;
    w.Locked = locked;
    w.InUse = inUse;
    w.Dirty = dirty;
    w.Unpushed = unpushed;
    w.IdleDays = idle;
    return w;
  };
  struct {
    Worktree w;
    const char* status;
    const char* why;
  } cases[] = {
      {wt(true, true, 3, 0, 30), "locked", "Locked, usually by an agent that is still running it"},
      {wt(false, true, 3, 0, 30), "in use", "A process is working inside it right now"},
      {wt(false, false, -1, 0, 30), "in progress", "git status failed, so Tarn treats it as work in progress"},
      {wt(false, false, 1, 0, 30), "in progress", "1 uncommitted change"},
      {wt(false, false, 4, 2, 30), "in progress", "4 uncommitted changes"},
      {wt(false, false, 0, -1, 30), "unpushed", "Could not check for unpushed commits"},
      {wt(false, false, 0, 3, 30), "unpushed", "3 commits not on any remote"},
      {wt(false, false, 0, 1, 30), "unpushed", "1 commit not on any remote"},
      {wt(false, false, 0, 0, 6.99), "recent", "Used 7 days ago"},
      {wt(false, false, 0, 0, 0.02), "recent", "Used in the last hour"},
      {wt(false, false, 0, 0, 0.5), "recent", "Used 12 hours ago"},
      {wt(false, false, 0, 0, 1.5), "recent", "Used yesterday"},
      {wt(false, false, 0, 0, 2.5), "recent", "Used 2 days ago"},  // a half goes to the even neighbour
      {wt(false, false, 0, 0, 7.0), "finished", "Clean, pushed, idle 7 days"},
      {wt(false, false, 0, 0, 12.5), "finished", "Clean, pushed, idle 12 days"},
  };
  for (const auto& c : cases) {
    // The threshold is 7 days in every case.
    const worktreeVerdict v = verdict(c.w, 7);
    EXPECT_EQ(v.status, c.status) << c.why;
    EXPECT_EQ(v.why, c.why);
  }
}

// Each of the six named statuses must survive text and back.
TEST(WorktreeStatus, TextAndEnumRoundTrip) {
  using enum worktreeStatus;
  for (const worktreeStatus status : {locked, inUse, inProgress, unpushed, recent, finished}) {
    EXPECT_EQ(parseStatus(statusText(status)), status) << statusText(status);
  }
  // Only the exact texts: anything else read back from a report is other.
  for (const char* text : {"", "Finished", "in-use", "finished ", "unknown"}) EXPECT_EQ(parseStatus(text), other) << text;
  // `other` has no text of its own.
  EXPECT_EQ(statusText(other), "");
}

// With no worktrees the step adds no source, agent or item at all.
TEST(ReportWorktrees, NothingFoundAddsNothing) {
  const Report r = reportOf({});
  EXPECT_TRUE(r.Worktrees.empty());
  EXPECT_TRUE(r.Sources.empty());
  EXPECT_TRUE(r.Plan.empty());
  EXPECT_TRUE(r.Agents.empty());
}

// Sums: the source Bytes are 2,000,000,000 + 300,000,000 + 100,000,000 + 50,000,000 + 70,000,000 =
// 2,520,000,000. Only agent owners get agent parts, so "claude" has done plus busy, 2,050,000,000
// in app. Only the agent's finished worktree feeds worktrees-finished, and the two "git" ones feed
// worktrees-own with 400,000,000.
TEST(ReportWorktrees, SourcePartsAndItems) {
  std::vector<Worktree> list = {
      listed("done", "app", "claude", "finished", 2'000'000'000),
      listed("mine-1", "app", "git", "finished", 300'000'000),
      listed("mine-2", "api", "git", "finished", 100'000'000),
      listed("busy", "app", "claude", "in use", 50'000'000),
      listed("cur", "api", "cursor", "recent", 70'000'000),
  };
  // The dependency item sums only worktrees that are not finished. DepBytes gives 10,000,000 +
  // 20,000,000 = 30,000,000, and DepShown gives 800,000,000 + 200,000,001 = 1,000,000,001, one
  // byte over a GB.
  list[3].DepShown = 800'000'000;
  list[3].DepBytes = 10'000'000;
  list[4].DepShown = 200'000'001;
  list[4].DepBytes = 20'000'000;
  list[0].DepShown = 5'000'000'000;  // finished worktrees' folders are not active ones
  // 7.5 idle days is quoted as "8+ days" in both finished texts below.
  const Report r = reportOf(list, 7.5);

  EXPECT_EQ(r.Worktrees.size(), 5u);
  ASSERT_EQ(r.Sources.size(), 1u);
  EXPECT_EQ(r.Sources[0].ID, "worktrees");
  EXPECT_EQ(r.Sources[0].Label, "5 worktrees");
  EXPECT_EQ(r.Sources[0].Bytes, 2'520'000'000);
  // Shown is 0 because every worktree's Shown equals its Bytes.
  EXPECT_EQ(r.Sources[0].Shown, 0);
  EXPECT_EQ(r.Sources[0].Kind, "rebuild");
  EXPECT_EQ(r.Sources[0].Note, "Most hold work in progress. Tarn removes only clean, pushed, idle ones");

  // Of the five worktrees, only the "claude" and "cursor" ones are agents; "git" owners get no
  // part.
  ASSERT_EQ(r.Agents.size(), 2u);
  EXPECT_EQ(r.Agents[0].ID, "claude");
  ASSERT_EQ(r.Agents[0].Parts.size(), 1u);
  EXPECT_EQ(r.Agents[0].Parts[0].Label, "2 worktrees in app");
  EXPECT_EQ(r.Agents[0].Parts[0].Bytes, 2'050'000'000);
  EXPECT_EQ(r.Agents[1].ID, "cursor");
  EXPECT_EQ(r.Agents[1].Parts[0].Label, "1 worktrees in api");

  const Item* finished = findItem(r, "worktrees-finished");
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->Title, "1 finished agent worktree");
  EXPECT_EQ(finished->Why, "Clean, nothing unpushed, not in use, idle 8+ days. The branch and its history stay.");
  EXPECT_EQ(finished->Kind, "rebuild");
  EXPECT_EQ(finished->Bytes, 2'000'000'000);
  EXPECT_TRUE(finished->Auto);
  EXPECT_EQ(finished->Cmd, "git worktree remove (never --force)");
  // Only the agent item has an action; the user's own worktrees get no command and no action.
  EXPECT_TRUE(finished->action);

  const Item* own = findItem(r, "worktrees-own");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Title, "2 of your own worktrees look finished");
  EXPECT_EQ(own->Why,
            "Clean, pushed and idle 8+ days, but not made by an agent. See tarn worktrees; remove them with git "
            "worktree remove.");
  EXPECT_EQ(own->Kind, "yours");
  EXPECT_EQ(own->Bytes, 400'000'000);
  EXPECT_FALSE(own->Auto);
  EXPECT_FALSE(own->action);
  EXPECT_EQ(own->Cmd, "");

  const Item* deps = findItem(r, "worktree-deps");
  ASSERT_NE(deps, nullptr);
  EXPECT_EQ(deps->Title, ".venv and node_modules in active worktrees");
  EXPECT_EQ(deps->Why,
            "They share their files with the uv and pnpm caches, so deleting them frees little. Not worth "
            "breaking work in progress.");
  EXPECT_EQ(deps->Bytes, 30'000'000);
  EXPECT_EQ(deps->Shown, 1'000'000'001);
  EXPECT_TRUE(deps->Skip);
  EXPECT_FALSE(deps->action);
  // The three plan items are finished, own and deps; the source is not a plan item.
  EXPECT_EQ(r.Plan.size(), 3u);
}

// Boundaries: DepShown must exceed 1,000,000,000, and total Shown (300,000,000) over total Bytes
// (200,000,000) by exactly 100,000,000 still reports 0. One byte more reports the full Shown of
// 300,000,001.
TEST(ReportWorktrees, ThresholdsAndSingulars) {
  std::vector<Worktree> list = {listed("a", "app", "git", "finished", 100'000'000),
                                listed("b", "app", "git", "recent", 100'000'000)};
  list[1].DepShown = 1'000'000'000;  // exactly a GB is not more than one
  list[1].Shown = list[1].Bytes + 100'000'000;
  Report r = reportOf(list);
  EXPECT_EQ(findItem(r, "worktree-deps"), nullptr);
  EXPECT_EQ(findItem(r, "worktrees-finished"), nullptr);
  ASSERT_NE(findItem(r, "worktrees-own"), nullptr);
  EXPECT_EQ(findItem(r, "worktrees-own")->Title, "1 of your own worktrees looks finished");
  // Both worktrees are owned by "git", so no agent section appears.
  EXPECT_TRUE(r.Agents.empty());
  EXPECT_EQ(r.Sources[0].Shown, 0);  // exceeds Bytes by exactly the margin

  list[1].Shown++;
  r = reportOf(list);
  EXPECT_EQ(r.Sources[0].Shown, 300'000'001);

  // Two agent owners in one repository give plural texts for both the item and the source label.
  list = {listed("a", "app", "claude", "finished", 1), listed("b", "app", "codex", "finished", 2)};
  r = reportOf(list);
  EXPECT_EQ(findItem(r, "worktrees-finished")->Title, "2 finished agent worktrees");
  EXPECT_EQ(r.Sources[0].Label, "2 worktrees");
}

// One item per repository, with Bytes summed over its branches. The commit text depends on the
// counts: a single count, "N to M each" for a spread, or "N each" when all are equal.
TEST(ReportWorktrees, UnpushedItemsPerRepository) {
  auto unpushed = [](std::string repo, int commits) {
    Worktree wt = listed(repo + "-" + std::to_string(commits), repo, "git", "unpushed", 10);
    wt.Unpushed = commits;
    return wt;
  };
  // Equal in kind and size, the items keep the order they were added in.
  Report r = reportOf({unpushed("app", 1), unpushed("api", 2)});
  // The plan lists api before app, although the list gives app first.
  ASSERT_EQ(r.Plan.size(), 2u);
  EXPECT_EQ(r.Plan[0].ID, "unpushed-api");
  EXPECT_EQ(r.Plan[1].ID, "unpushed-app");

  r = reportOf({unpushed("one", 1), unpushed("four", 4), unpushed("spread", 2), unpushed("spread", 5),
                unpushed("same", 3), unpushed("same", 3), unpushed("failed", -1)});
  // Seven worktrees in five repositories give five items.
  EXPECT_EQ(r.Plan.size(), 5u);
  struct {
    const char* id;
    const char* title;
    const char* why;
    int64_t bytes;
  } cases[] = {
      {"unpushed-one", "1 branch in one with unpushed commits",
       "1 commit that exists only on this Mac. Push it or delete it yourself.", 10},
      {"unpushed-four", "1 branch in four with unpushed commits",
       "4 commits that exist only on this Mac. Push them or delete them yourself.", 10},
      {"unpushed-spread", "2 branches in spread with unpushed commits",
       "2 to 5 commits each that exist only on this Mac. Push them or delete them yourself.", 20},
      {"unpushed-same", "2 branches in same with unpushed commits",
       "3 commits each that exist only on this Mac. Push them or delete them yourself.", 20},
      {"unpushed-failed", "1 branch in failed with unpushed commits",
       "-1 commits that exist only on this Mac. Push them or delete them yourself.", 10},
  };
  for (const auto& c : cases) {
    const Item* it = findItem(r, c.id);
    ASSERT_NE(it, nullptr) << c.id;
    EXPECT_EQ(it->Title, c.title);
    EXPECT_EQ(it->Why, c.why);
    EXPECT_EQ(it->Kind, "yours");
    EXPECT_EQ(it->Bytes, c.bytes);
    EXPECT_FALSE(it->action);
  }
}

// Marks `folder` as a repository with linked worktrees, as far as the
// search of the configured roots can tell.
void fakeRepo(const std::string& folder) { makeDirs(folder + "/.git/worktrees"); }

// The search goes at most three levels below a root: a/b/three is found and a/b/c/four is not. It
// skips hidden folders and the listed dependency, build and Library folders. A repository found is
// searched further for nested ones. A link inside a root is not followed, so elsewhere/linked
// stays unfound.
TEST_F(WorktreesTest, FindReposSearchesRootsThreeDeep) {
  const std::string src = dir_ / "src";
  fakeRepo(src + "/top");
  fakeRepo(src + "/top/nested");  // a repository is searched further
  fakeRepo(src + "/a/b/three");
  fakeRepo(src + "/a/b/c/four");
  fakeRepo(src + "/.hidden/repo");
  for (const char* skipped : {"node_modules", ".venv", "venv", "target", ".next", ".turbo", "Library"}) {
    fakeRepo(src + "/x/" + skipped + "/repo");
  }
  makeDirs(src + "/plain/.git");  // no linked worktrees
  makeDirs(dir_ / "elsewhere");
  fakeRepo(dir_ / "elsewhere/linked");
  ASSERT_EQ(testing::makeSymlink((dir_ / "elsewhere"), (src + "/link")), 0);
  ASSERT_EQ(testing::makeSymlink(src, (dir_ / "root-link")), 0);

  // The trailing slash on the root does not show in the results, which are ordered by path within
  // the root.
  EXPECT_EQ(findRepos({src + "/"}, home()),
            (std::vector<std::string>{src + "/a/b/three", src + "/top", src + "/top/nested"}));
  // A root that is a link is searched; the same folder twice is listed once.
  EXPECT_EQ(findRepos({dir_ / "root-link", src, dir_ / "missing"}, home()),
            (std::vector<std::string>{dir_ / "root-link/a/b/three", dir_ / "root-link/top",
                                      dir_ / "root-link/top/nested", src + "/a/b/three", src + "/top",
                                      src + "/top/nested"}));
}

// Worktrees in an agent's folder under the home lead back to their main repository even outside
// every root, with the same three-level limit: conductor's a/b/three is found and a/b/c/four is
// not. A link inside an agent folder is not followed, and a bare .git folder under .codex yields
// no repository.
TEST_F(WorktreesTest, FindReposFollowsAgentWorktreesBackToTheirRepository) {
  const std::string src = dir_ / "src";
  const std::string store = dir_ / "store";  // outside every configured root
  testing::makeRepo(src + "/app");
  for (const char* name : {"squad", "three", "four", "linked"}) testing::makeRepo(store + "/" + name);
  testing::addWorktree(src + "/app", home() + "/.cursor/worktrees/app/one", "one");
  testing::addWorktree(store + "/squad", home() + "/.claude-squad/worktrees/s", "s");
  testing::addWorktree(store + "/three", home() + "/conductor/workspaces/a/b/three", "three");
  testing::addWorktree(store + "/four", home() + "/conductor/workspaces/a/b/c/four", "four");
  testing::addWorktree(store + "/linked", dir_ / "linked-wt", "linked");
  ASSERT_EQ(testing::makeSymlink((dir_ / "linked-wt"), (home() + "/.cursor/worktrees/link")), 0);
  makeDirs(home() + "/.codex/worktrees/empty/.git");  // a main repository's folder is entered, not asked

  // store/four is missing here because it sits four levels down under conductor.
  EXPECT_EQ(findRepos({src}, home()), (std::vector<std::string>{src + "/app", store + "/three", store + "/squad"}));
  testing::ScopedEnv codex("CODEX_HOME", dir_ / "codex");
  // With CODEX_HOME set, its worktrees folder is searched too, so store/four is found through this
  // new worktree even with no roots.
  testing::addWorktree(store + "/four", dir_ / "codex/worktrees/x", "x");

  EXPECT_EQ(findRepos({}, home()),
            (std::vector<std::string>{store + "/four", src + "/app", store + "/three", store + "/squad"}));

  // A link as the agent's folder itself is not followed either.
  const std::string other = dir_ / "other-home";
  makeDirs(other + "/.cursor");
  ASSERT_EQ(testing::makeSymlink((home() + "/.cursor/worktrees"), (other + "/.cursor/worktrees")), 0);
  // The other home's .cursor/worktrees is a link and is not followed, so only the CODEX_HOME hit
  // remains.
  EXPECT_EQ(findRepos({}, other), std::vector<std::string>{store + "/four"});
}

// Sizes: the dependency folders hold at least 50,000 + 20,000 = 70,000 bytes, and the whole tree
// holds at least 10,000 more for src/main.c. The idle days come from the worktree's age of 10
// days, not from the fresh node_modules file. The index's mtime is compared afterwards to show the
// checks wrote nothing.
TEST_F(WorktreesTest, InspectMeasuresChecksAndJudges) {
  const std::string repo = dir_ / "src/app";
  const std::string wt = dir_ / "src/app-wt";
  testing::makeRepo(repo);
  testing::addWorktree(repo, wt, "feature/wt");
  writeFile(wt + "/node_modules/pkg/index.js", std::string(50'000, 'x'));
  writeFile(wt + "/packages/ui/.venv/lib/mod.py", std::string(20'000, 'y'));
  writeFile(wt + "/src/main.c", std::string(10'000, 'z'));
  git(wt, {"add", "src/main.c"});
  git(wt, {"commit", "-q", "-m", "main"});
  git(wt, {"push", "-q", "origin", "feature/wt"});
  ageWorktree(wt, 10 * kDay);
  ageBy(wt + "/node_modules/pkg/index.js", 0);  // an install does not count as use
  // The worktree's own index lives in its git dir, not in the main repository's .git.
  const std::string index = git(wt, {"rev-parse", "--absolute-git-dir"}) + "/index";
  platform::fileStat before;
  ASSERT_EQ(testing::statPath(index, &before), 0);

  scanner s(defaultConfig(), nullptr);
  s.home = home();
  Worktree w = parseWorktree("worktree " + wt + "\nbranch refs/heads/feature/wt");
  w.Repo = repo;
  // Measures sizes, checks git, process cwds and file ages, then sets Status and Why from the
  // verdict.
  inspectWorktree(s, w);

  EXPECT_EQ(w.Owner, "git");
  EXPECT_GE(w.DepShown, 70'000);
  EXPECT_EQ(w.DepBytes, w.DepShown);  // nothing shared on this volume
  EXPECT_GE(w.Shown, w.DepShown + 10'000);
  EXPECT_EQ(w.Bytes, w.Shown);
  EXPECT_EQ(w.Dirty, 0);
  EXPECT_EQ(w.Unpushed, 0);
  EXPECT_FALSE(w.InUse);
  EXPECT_NEAR(w.IdleDays, 10, 0.01);
  EXPECT_EQ(w.Status, "finished");
  EXPECT_EQ(w.Why, "Clean, pushed, idle 10 days");
  // The check rewrote nothing: a refreshed index would reset the idle days.
  platform::fileStat after;
  ASSERT_EQ(testing::statPath(index, &after), 0);
  EXPECT_EQ(after.mtime.sec, before.mtime.sec);
  EXPECT_EQ(after.mtime.nsec, before.mtime.nsec);

  // A changed tracked file, an untracked one and a commit of its own.
  testing::commitLocally(wt, "local.txt");
  writeFile(wt + "/README", "changed\n");
  writeFile(wt + "/new.txt", "new\n");
  // A process whose cwd is inside the worktree, even a subfolder, makes it in use.
  s.procs.cwds = {wt + "/src"};
  Worktree again = parseWorktree("worktree " + wt + "\nbranch refs/heads/agent-wt");
  inspectWorktree(s, again);
  // A plain path with an agent- branch is owned by "claude".
  EXPECT_EQ(again.Owner, "claude");
  EXPECT_EQ(again.Dirty, 2);
  EXPECT_EQ(again.Unpushed, 1);
  EXPECT_TRUE(again.InUse);
  EXPECT_LT(again.IdleDays, 0.01);
  EXPECT_EQ(again.Status, "in use");

  // Where git cannot answer, the worktree counts as work in progress.
  makeDirs(dir_ / "not-a-worktree");
  Worktree lost = parseWorktree("worktree " + (dir_ / "not-a-worktree"));
  inspectWorktree(s, lost);
  EXPECT_EQ(lost.Dirty, -1);
  EXPECT_EQ(lost.Unpushed, -1);
  EXPECT_EQ(lost.IdleDays, 0);
  EXPECT_EQ(lost.Status, "in progress");
}

// Nine extra worktrees plus app-one and the cursor one make 11 listed, each once. The main
// worktree and the one whose folder was deleted are left out. All are "recent" because they are
// new.
TEST_F(WorktreesTest, StepListsEveryLinkedWorktreeOnce) {
  const std::string src = dir_ / "src";
  testing::makeRepo(src + "/app");
  testing::addWorktree(src + "/app", src + "/app-one", "one");
  testing::addWorktree(src + "/app", home() + "/.cursor/worktrees/app/two", "two");
  testing::addWorktree(src + "/app", src + "/app-gone", "gone");
  // Git still records this worktree, since nothing pruned it; the step must drop it because its
  // folder is gone.
  std::filesystem::remove_all(src + "/app-gone");
  for (int i = 0; i < 9; i++) {
    testing::addWorktree(src + "/app", src + "/many/" + std::to_string(i), "m" + std::to_string(i));
  }

  const Report r = scanWorktrees({src});
  ASSERT_EQ(r.Worktrees.size(), 11u);
  std::set<std::string> paths;
  for (const Worktree& wt : r.Worktrees) {
    paths.insert(wt.Path);
    EXPECT_EQ(wt.Repo, src + "/app");
    EXPECT_EQ(wt.RepoName, "app");
    EXPECT_EQ(wt.Status, "recent");
  }
  EXPECT_EQ(paths.size(), 11u);
  EXPECT_EQ(paths.count(src + "/app-gone"), 0u);
  EXPECT_EQ(paths.count(src + "/app"), 0u);
  // Only the worktree under ~/.cursor is an agent's, so the one part counts one.
  ASSERT_EQ(r.Agents.size(), 1u);
  EXPECT_EQ(r.Agents[0].Parts[0].Label, "1 worktrees in app");
}

// The removal action re-checks each finished agent worktree as it is when
// the action runs, not as the scan saw it.
TEST_F(WorktreesTest, RemovalChecksAgainAndNeverForces) {
  const std::string src = dir_ / "src";
  const std::string repo = src + "/app";
  testing::makeRepo(repo);
  const std::string agents = home() + "/.claude/worktrees/";
  const std::vector<std::string> names = {"done", "touched", "committed", "busy", "locked"};
  for (const std::string& name : names) {
    testing::addWorktree(repo, agents + name, "agent-" + name);
    writeFile(agents + name + "/node_modules/dep/index.js", "x");
    // The node_modules file is written before ageing, so it does not make the worktree look
    // recently used.
    ageWorktree(agents + name, 30 * kDay);
  }
  const Report r = scanWorktrees({src});
  const Item* finished = findItem(r, "worktrees-finished");
  ASSERT_NE(finished, nullptr);
  ASSERT_EQ(finished->Title, "5 finished agent worktrees");

  // Between the plan and the answer:
  writeFile(agents + "touched/notes.txt", "keep me\n");
  testing::commitLocally(agents + "committed", "more.txt");
  // A process started in a subfolder keeps `busy` in use for as long as this object lives.
  testing::ProcessIn busy(agents + "busy/node_modules");
  git(repo, {"worktree", "lock", agents + "locked"});

  // The four that changed stay; the action says so rather than claim their
  // bytes.
  EXPECT_TRUE(finished->action().message().starts_with("4 of 5 worktrees stayed: " + agents));
  EXPECT_FALSE(pathExists(agents + "done"));
  // The worktree is gone but its branch stays; git lists the branch with two leading spaces.
  EXPECT_EQ(git(repo, {"branch", "--list", "agent-done"}), "  agent-done");
  for (const char* kept : {"touched/notes.txt", "committed/more.txt", "busy/README", "locked/README"}) {
    EXPECT_TRUE(pathExists(agents + kept)) << kept;
  }

  // Each check on its own, with its reason.
  auto byName = [&r](std::string_view name) {
    for (const Worktree& wt : r.Worktrees) {
      if (wt.Name == name) return wt;
    }
    return Worktree{};
  };
  const std::pair<const char*, const char*> reasons[] = {
      {"touched", ": has uncommitted changes"},
      {"committed", ": has unpushed commits"},
      {"busy", ": a process is working inside it"},
      {"locked", ": git worktree remove: exit status 128"},
      {"done", ": git status: exit status 128"},
  };
  for (const auto& [name, reason] : reasons) {
    // Run again one by one, `done` is now missing, so its git status check itself fails. The
    // locked one passes every check, but a remove without force stops at the lock.
    EXPECT_EQ(removeWorktree(byName(name)).message(), agents + name + reason);
  }
}

// With no way to tell what runs, no worktree counts as unused: not at the
// scan, and not at the check right before the removal.
TEST_F(WorktreesTest, AProcessTableThatCannotBeReadKeepsWorktrees) {
  const std::string src = dir_ / "src";
  const std::string repo = src + "/app";
  testing::makeRepo(repo);
  const std::string done = home() + "/.claude/worktrees/done";
  testing::addWorktree(repo, done, "agent-done");
  ageWorktree(done, 30 * kDay);

  testing::stepSetup blind{.home = home()};
  blind.cfg.RepoRoots = {src};
  blind.running.known = false;
  const Report unknown = testing::runStep(&scanner::worktrees, blind);
  ASSERT_EQ(unknown.Worktrees.size(), 1u);
  EXPECT_EQ(unknown.Worktrees[0].Status, "in use");
  EXPECT_EQ(findItem(unknown, "worktrees-finished"), nullptr);

  const Report r = scanWorktrees({src});
  const Item* finished = findItem(r, "worktrees-finished");
  ASSERT_NE(finished, nullptr);
  // Returns nullopt where the process table cannot be hidden, and the test then skips instead of
  // failing.
  std::optional<std::string> got = testing::runWithoutProcessTable([&] { return finished->action().message(); });
  if (!got) GTEST_SKIP() << "the process table cannot be hidden here (needs root)";
  EXPECT_EQ(*got, "1 of 1 worktree stayed: " + done +
                      ": cannot tell whether it is in use: cannot read the process table: no such file or directory");
  EXPECT_TRUE(pathExists(done + "/README"));
}

}  // namespace
}  // namespace tarn
