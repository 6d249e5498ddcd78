// Agent worktrees as users meet them: `tarn worktrees` (also `wt`), its
// JSON, the plan items it adds, and `tarn free` removing the finished agent
// worktrees, over real git repositories in a fixture home.

#include <sys/stat.h>

#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "git_fixture.h"
#include "harness.h"

namespace tarn::testing {
namespace {

// Seconds in a day; ageWorktree and the idle checks work in seconds.
constexpr double kDay = 86400;

// Two repositories under ~/src: app with a worktree in every state, and api
// with one unpushed branch. Every worktree holds an ignored node_modules of
// its own size, so the shown order (largest first) is fixed.
class WorktreesCommand : public ::testing::Test {
 protected:
  // Worktree sizes run from 1.2 to 8 MB, all different, so the largest-first order below has no
  // ties.
  void SetUp() override {
    fx_.env["TARN_SYSTEM_TMP"] = fx_.tmp();  // the machine's own /tmp is no business of these tests
    // ~/src is the only repo root, which is how both repositories get scanned.
    writeFile(fx_.configDir() + "/config.json", "{\"repo_roots\": [\"" + src() + "\"]}\n");
    makeRepo(src() + "/app");
    makeRepo(src() + "/api");
    // The path under .claude is what the expected owner "claude" rests on; the same state in
    // app-mine, under ~/src, shows owner "git".
    add("app", fx_.path(".claude/worktrees/done"), "done", 7);
    add("app", src() + "/app-mine", "feature/mine", 6);
    add("app", src() + "/app-dirty", "wip", 5);
    // Changing a tracked file makes app-dirty count one uncommitted change.
    writeFile(src() + "/app-dirty/README", "changed\n");
    add("app", src() + "/app-local", "local", 4);
    // A commit made only locally gives one commit not on any remote; api-x gets two.
    commitLocally(src() + "/app-local", "one.txt");
    add("app", src() + "/app-locked", "held", 3);
    add("app", src() + "/app-busy", "agent-busy", 2);
    add("api", src() + "/api-x", "x", 8);
    commitLocally(src() + "/api-x", "a.txt");
    commitLocally(src() + "/api-x", "b.txt");
    // Every worktree but fresh is aged 10 days, past the 7-day idle rule; fresh is added after
    // this loop, so it stays recent.
    for (const std::string& wt : {fx_.path(".claude/worktrees/done"), src() + "/app-mine", src() + "/app-dirty",
                                  src() + "/app-local", src() + "/app-locked", src() + "/app-busy",
                                  src() + "/api-x"}) {
      ageWorktree(wt, 10 * kDay);
    }
    add("app", fx_.path(".cursor/worktrees/app/fresh"), "fresh", 1.2);
    git(src() + "/app", {"worktree", "lock", src() + "/app-locked"});
    // busy_ lives as long as the fixture, and app-busy's in_use true rests on it.
    busy_ = std::make_unique<ProcessIn>(src() + "/app-busy/node_modules");
  }

  std::string src() const { return fx_.path("src"); }

  void add(const std::string& repo, const std::string& path, const std::string& branch, double megabytes) {
    addWorktree(src() + "/" + repo, path, branch);
    // megabytes * 1e6 bytes, e.g. 7 gives 7,000,000, which the screen shows as "7 MB".
    writeFile(path + "/node_modules/dep/blob", std::string(static_cast<size_t>(megabytes * 1e6), 'x'));
  }

  FixtureHome fx_;
  std::unique_ptr<ProcessIn> busy_;
};

TEST_F(WorktreesCommand, JsonListsEveryLinkedWorktree) {
  // The index of app-mine's own git directory; its mtime is compared after the scan.
  const std::string index = git(src() + "/app-mine", {"rev-parse", "--absolute-git-dir"}) + "/index";
  struct stat before;
  ASSERT_EQ(stat(index.c_str(), &before), 0);

  RunResult r = fx_.run({"worktrees", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json list = nlohmann::json::parse(r.out);
  ASSERT_TRUE(list.is_array());
  // Eight linked worktrees; the two main working trees are not listed.
  ASSERT_EQ(list.size(), 8u);

  // The keys of the first worktree, in their order on the wire.
  const char* const kOrder[] = {"\"path\"",     "\"name\"",     "\"repo\"",     "\"repo_name\"", "\"branch\"",
                                "\"owner\"",    "\"bytes\"",    "\"shown\"",    "\"dep_shown\"", "\"dep_bytes\"",
                                "\"dirty\"",    "\"unpushed\"", "\"locked\"",   "\"in_use\"",    "\"idle_days\"",
                                "\"status\"",   "\"why\""};
  // Each key is searched from where the previous one was found, so finding all of them proves
  // their order in the raw text.
  size_t at = 0;
  for (const char* key : kOrder) {
    const size_t next = r.out.find(key, at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next;
  }
  // The last key must come before the first "\n  }," so that the whole sequence lies inside the
  // first object of the pretty-printed array.
  EXPECT_LT(at, r.out.find("\n  },"));

  struct expected {
    std::string repoName, branch, owner, status, why;
    int dirty, unpushed;
    bool locked, inUse;
    double idle;
  };
  const std::map<std::string, expected> want = {
      {"done", {"app", "done", "claude", "finished", "Clean, pushed, idle 10 days", 0, 0, false, false, 10}},
      {"app-mine", {"app", "feature/mine", "git", "finished", "Clean, pushed, idle 10 days", 0, 0, false, false, 10}},
      {"app-dirty", {"app", "wip", "git", "in progress", "1 uncommitted change", 1, 0, false, false, 10}},
      {"app-local", {"app", "local", "git", "unpushed", "1 commit not on any remote", 0, 1, false, false, 10}},
      {"app-locked",
       {"app", "held", "git", "locked", "Locked, usually by an agent that is still running it", 0, 0, true, false,
        10}},
      {"app-busy",
       {"app", "agent-busy", "claude", "in use", "A process is working inside it right now", 0, 0, false, true,
        10}},
      {"api-x", {"api", "x", "git", "unpushed", "2 commits not on any remote", 0, 2, false, false, 10}},
      {"fresh", {"app", "fresh", "cursor", "recent", "Used in the last hour", 0, 0, false, false, 0}},
  };
  // shown may only shrink going down the list: largest first.
  int64_t previousShown = INT64_MAX;
  for (const nlohmann::json& wt : list) {
    const std::string name = wt["name"];
    SCOPED_TRACE(name);
    ASSERT_EQ(want.count(name), 1u);
    const expected& e = want.at(name);
    EXPECT_EQ(wt["repo_name"], e.repoName);
    EXPECT_EQ(wt["repo"], src() + "/" + e.repoName);
    EXPECT_EQ(wt["path"].get<std::string>().substr(wt["path"].get<std::string>().rfind('/') + 1), name);
    EXPECT_EQ(wt["branch"], e.branch);
    EXPECT_EQ(wt["owner"], e.owner);
    EXPECT_EQ(wt["status"], e.status);
    EXPECT_EQ(wt["why"], e.why);
    EXPECT_EQ(wt["dirty"], e.dirty);
    EXPECT_EQ(wt["unpushed"], e.unpushed);
    EXPECT_EQ(wt["locked"], e.locked);
    EXPECT_EQ(wt["in_use"], e.inUse);
    // A tolerance of 0.01 day allows about 15 minutes of drift.
    EXPECT_NEAR(wt["idle_days"].get<double>(), e.idle, 0.01);
    const int64_t shown = wt["shown"];
    EXPECT_LE(shown, previousShown);
    previousShown = shown;
    // The smallest blob is 1.2 MB, so every dependency folder is at least 1 MB.
    EXPECT_GE(wt["dep_shown"].get<int64_t>(), 1'000'000);
    EXPECT_EQ(wt["dep_bytes"], wt["dep_shown"]);  // no shared blocks here
    EXPECT_EQ(wt["bytes"], shown);
    // The whole worktree also holds its checked-out files, so it is larger than its node_modules
    // alone.
    EXPECT_GT(shown, wt["dep_shown"].get<int64_t>());
  }

  // The scan refreshed no index, so nobody's idle days were reset.
  struct stat after;
  ASSERT_EQ(stat(index.c_str(), &after), 0);
  // Both seconds and nanoseconds must match: the index was neither rewritten nor touched.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(WorktreesCommand, Screen) {
  RunResult r = fx_.run({"wt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The total 8+7+6+5+4+3+2+1.2 = 36.2 MB shows as 36 MB; the status counts add to 8; owners
  // claude and cursor show as Claude Code and Cursor.
  EXPECT_EQ(r.out,
            "\n"
            "  8 worktrees   36 MB on paper, 36 MB real\n"
            "  2 finished · 1 recent · 1 in progress · 2 unpushed · 1 in use · 1 locked\n"
            "\n"
            "  REPO             WORKTREE                     AGENT            FREES  STATUS\n"
            "  api              api-x                        git               8 MB  unpushed 2 commits not on any "
            "remote\n"
            "  app              done                         Claude Code       7 MB  finished Clean, pushed, idle 10 "
            "days\n"
            "  app              app-mine                     git               6 MB  finished Clean, pushed, idle 10 "
            "days\n"
            "  app              app-dirty                    git               5 MB  in progress 1 uncommitted change\n"
            "  app              app-local                    git               4 MB  unpushed 1 commit not on any "
            "remote\n"
            "  app              app-locked                   git               3 MB  locked Locked, usually by an "
            "agent that is still running it\n"
            "  app              app-busy                     Claude Code       2 MB  in use A process is working "
            "inside it right now\n"
            "  app              fresh                        Cursor            1 MB  recent Used in the last hour\n"
            "\n");
  // `worktrees` and `wt` must print the same screen.
  EXPECT_EQ(fx_.run({"worktrees"}).out, r.out);
}

TEST_F(WorktreesCommand, PlanItems) {
  RunResult r = fx_.run({"plan", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, nlohmann::json> items;
  // Items are indexed by id, so lookups don't depend on the order of the list.
  for (const nlohmann::json& it : nlohmann::json::parse(r.out)) items[it["id"]] = it;

  // Only done is a finished agent worktree; app-mine is just as finished but owned by git, so it
  // goes into worktrees-own instead.
  const nlohmann::json& finished = items["worktrees-finished"];
  EXPECT_EQ(finished["title"], "1 finished agent worktree");
  EXPECT_EQ(finished["why"], "Clean, nothing unpushed, not in use, idle 7+ days. The branch and its history stay.");
  EXPECT_EQ(finished["kind"], "rebuild");
  EXPECT_EQ(finished["auto"], true);
  EXPECT_EQ(finished["cmd"], "git worktree remove (never --force)");
  // More than 7 MB because the worktree holds its checkout as well as the 7 MB blob.
  EXPECT_GT(finished["bytes"].get<int64_t>(), 7'000'000);
  const nlohmann::json& own = items["worktrees-own"];
  EXPECT_EQ(own["title"], "1 of your own worktrees looks finished");
  EXPECT_EQ(own["kind"], "yours");
  EXPECT_EQ(own["auto"], false);
  EXPECT_FALSE(own.contains("cmd"));
  // One unpushed item per repository, worded in the singular for one commit and the plural for
  // two.
  EXPECT_EQ(items["unpushed-app"]["title"], "1 branch in app with unpushed commits");
  EXPECT_EQ(items["unpushed-app"]["why"], "1 commit that exists only on this Mac. Push it or delete it yourself.");
  EXPECT_EQ(items["unpushed-api"]["title"], "1 branch in api with unpushed commits");
  EXPECT_EQ(items["unpushed-api"]["why"],
            "2 commits that exist only on this Mac. Push them or delete them yourself.");
  // No item with the id worktree-deps appears in this plan.
  EXPECT_EQ(items.count("worktree-deps"), 0u);

  r = fx_.run({"plan"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto dotted = [](std::string left, std::string right) {
    // Pads each line to 69 columns: a 25-character title and "7 MB" leave 69 - 25 - 4 - 2 = 38
    // dots; each "·" is two bytes but one column, and size() is only applied to ASCII text.
    const int dots = 69 - static_cast<int>(left.size()) - static_cast<int>(right.size()) - 2;
    std::string line = left + " ";
    for (int i = 0; i < dots; i++) line += "·";
    return line + " " + right;
  };
  // The why text wraps at a word boundary, so the block pins the exact wrap point.
  EXPECT_NE(r.out.find("  Rebuilds when needed · costs build time, never work\n"
                       "    ✓  " + dotted("1 finished agent worktree", "7 MB") + "\n"
                       "       Clean, nothing unpushed, not in use, idle 7+ days. The branch and\n"
                       "       its history stay.\n\n"),
            std::string::npos)
      << r.out;
  // Other steps may add items of their own around these.
  EXPECT_NE(r.out.find("  Yours · never touched without you\n"), std::string::npos);
  for (const std::string& block :
       {"    ?  " + dotted("1 branch in api with unpushed commits", "8 MB") + "\n" +
            "       2 commits that exist only on this Mac. Push them or delete them\n"
            "       yourself.\n",
        "    ?  " + dotted("1 of your own worktrees looks finished", "6 MB") + "\n" +
            "       Clean, pushed and idle 7+ days, but not made by an agent. See tarn\n"
            "       worktrees; remove them with git worktree remove.\n",
        "    ?  " + dotted("1 branch in app with unpushed commits", "4 MB") + "\n" +
            "       1 commit that exists only on this Mac. Push it or delete it\n"
            "       yourself.\n"}) {
    EXPECT_NE(r.out.find(block), std::string::npos) << block << r.out;
  }
  // Yours items run largest first: api's unpushed branch at 8 MB, then the own worktree at 6 MB,
  // then app's unpushed branch at 4 MB.
  EXPECT_LT(r.out.find("unpushed commits ··"), r.out.find("looks finished ··"));
  EXPECT_LT(r.out.find("looks finished ··"), r.out.find("in app with unpushed"));
}

TEST_F(WorktreesCommand, FreeRemovesOnlyTheFinishedAgentWorktree) {
  RunResult r = fx_.run({"free", "--only", "worktrees-finished", "--yes"});
  // Skips rather than fails when `tarn free` reports itself not built.
  if (r.err.find("not built yet") != std::string::npos) GTEST_SKIP() << "the free command is not built yet";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(pathExists(fx_.path(".claude/worktrees/done")));
  // The folder is gone but its branch stays; git lists a branch that is not checked out with a
  // two-space prefix.
  EXPECT_EQ(git(src() + "/app", {"branch", "--list", "done"}), "  done");
  for (const char* kept : {"app-mine", "app-dirty", "app-local", "app-locked", "app-busy", "api-x"}) {
    // Each kept worktree still has its README.
    EXPECT_TRUE(pathExists(src() + "/" + kept + "/README")) << kept;
  }
  EXPECT_TRUE(pathExists(fx_.path(".cursor/worktrees/app/fresh/README")));
  // Seven of the eight worktrees remain listed.
  EXPECT_EQ(nlohmann::json::parse(fx_.run({"wt", "--json"}).out).size(), 7u);
}

// Without a config there are no repo roots, so no worktrees are found.
TEST(WorktreesCommandEmpty, NothingFound) {
  FixtureHome fx;
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  RunResult r = fx.run({"wt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n  No linked worktrees found. Repo roots are in ~/.config/tarn/config.json.\n\n");
  r = fx.run({"worktrees", "--json"});
  // An empty list comes out as JSON null, not [].
  EXPECT_EQ(r.out, "null\n");
}

}  // namespace
}  // namespace tarn::testing
