
/*
 * Tests the Codex scanner step against a fake home in a temporary folder. Files are written with
 * chosen sizes and ages, and releases are aged by their folder's change time. The step then runs
 * with a chosen list of running programs. Expected byte counts use allocated size, because the
 * scanner measures allocation rather than length. The tests cover every source, plan item and
 * agent part and a removal that deletes only the old release, then a table of which releases count
 * as old, a Codex folder reached through a link, and an empty folder.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "core/step_testing.h"
#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

using testing::allocated;
using testing::findItem;
using testing::findSource;
using testing::ScopedEnv;

// Seconds in a day, so that ages like 31 * kDay land on either side of the scanner's 30-day
// cutoff.
constexpr double kDay = 24 * 3600;

class CodexTest : public ::testing::Test {
 protected:
  std::string home() const { return root_ / "home"; }
  std::string codex() const { return home() + "/.codex"; }
  // Returns the allocated size rather than `size`, since that is what the scanner adds up; 4000
  // bytes usually allocate more.
  int64_t file(const std::string& path, size_t size, double age = 60) {
    testing::writeFile(path, std::string(size, 'c'));
    testing::ageBy(path, age);
    return allocated(path);
  }
  // A release folder of `pkg` changed `age` seconds ago.
  std::string release(const std::string& dir, const std::string& pkg, const std::string& name, double age) {
    const std::string path = dir + "/packages/" + pkg + "/releases/" + name;
    file(path + "/bin/codex", 4000);
    // Aged after the file is written, because creating bin inside the release would reset the
    // folder's change time, and the scanner orders releases by that time.
    testing::ageBy(path, age);
    return path;
  }
  Report scan(procs running = {}) { return testing::runStep(&scanner::codex, {home(), "", running}); }

  // Holds CODEX_HOME at no value for the fixture's lifetime, so the scanner falls back to
  // home()/.codex; tests that need another folder set it again in an inner scope.
  ScopedEnv codexHome_{"CODEX_HOME", std::nullopt};
  testing::TempDir root_;
};

TEST_F(CodexTest, EverythingCodexKeeps) {
  // At 31 days this session is past the cutoff and is counted in the old-sessions item; the 29-day
  // one is not.
  const int64_t oldSession = file(codex() + "/sessions/2025/01/01/rollout-a.jsonl", 9000, 31 * kDay);
  const int64_t newSession = file(codex() + "/sessions/2025/02/01/rollout-b.jsonl", 5000, 29 * kDay);
  // The write-ahead file matches the thread_history_*.sqlite* pattern too, so both files add to
  // one database source.
  const int64_t history = file(codex() + "/thread_history_3.sqlite", 8192) +
                          file(codex() + "/thread_history_3.sqlite-wal", 4096);
  const int64_t state = file(codex() + "/state_1.sqlite", 4096);
  file(codex() + "/logs_1.db", 4096);  // not a .sqlite file
  const int64_t images =
      file(codex() + "/generated_images/a.png", 3000) + file(codex() + "/generated_images/b.png", 3000);
  // Ages 300, 200 and 100 seconds make C the newest and A the oldest.
  const std::string a = release(codex(), "standalone", "A", 300);
  const std::string b = release(codex(), "standalone", "B", 200);
  const std::string c = release(codex(), "standalone", "C", 100);
  // A relative link, resolved from the package folder, so current leads to A, the oldest release.
  ASSERT_EQ(testing::makeSymlink("releases/A", (codex() + "/packages/standalone/current").c_str()), 0);
  const int64_t worktrees = file(codex() + "/worktrees/w1/src/main.rs", 7000);

  procs running;
  // An executable named codex outside the packages folder marks the agent live but protects no
  // release.
  running.exes = {"/opt/homebrew/bin/codex"};
  Report r = scan(running);

  struct expected {
    std::string id, label, path, kind;
    int64_t bytes;
    std::string note;
  };
  // Each release holds one 4000-byte file, so the builds total is three times one file's
  // allocation.
  const int64_t builds = allocated(a + "/bin/codex") * 3;
  const std::vector<expected> want = {
      {"codex-sessions", "Codex sessions", codex() + "/sessions", "yours", oldSession + newSession,
       "Codex never deletes these"},
      {"codex-Thread history database", "Codex thread history database", codex(), "yours", history, ""},
      {"codex-State database", "Codex state database", codex(), "yours", state, ""},
      {"codex-images", "Codex generated images", codex() + "/generated_images", "yours", images, ""},
      {"codex-builds", "Codex app builds", codex() + "/packages", "redownload", builds, ""},
  };
  // Five sources: the logs file has no ".sqlite" in its name, so it gives no source, and worktrees
  // are only an agent part.
  EXPECT_EQ(r.Sources.size(), want.size());
  for (const expected& w : want) {
    const Source* s = findSource(r, w.id);
    ASSERT_NE(s, nullptr) << w.id;
    EXPECT_EQ(s->Label, w.label) << w.id;
    EXPECT_EQ(s->Owner, "codex") << w.id;
    EXPECT_EQ(s->Path, w.path) << w.id;
    EXPECT_EQ(s->Bytes, w.bytes) << w.id;
    EXPECT_EQ(s->Kind, w.kind) << w.id;
    EXPECT_EQ(s->Note, w.note) << w.id;
  }

  // Only two plan items: the old builds and the old sessions.
  ASSERT_EQ(r.Plan.size(), 2u);
  const Item* old = findItem(r, "codex-old-builds");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->Title, "1 old Codex app builds");
  EXPECT_EQ(old->Why, "Codex keeps every release it installs. Tarn keeps the current one and the one before it.");
  EXPECT_EQ(old->Kind, "redownload");
  // Sorted newest first the releases are C, B, A. A is current, C is the newest other, so B alone
  // is old.
  EXPECT_EQ(old->Bytes, allocated(b + "/bin/codex"));
  EXPECT_TRUE(old->Auto);
  EXPECT_EQ(old->Owner, "codex");
  // The command shows the packages folder with the home prefix replaced by a tilde.
  EXPECT_EQ(old->Cmd, "delete old releases in ~/.codex/packages");
  const Item* sessions = findItem(r, "codex-sessions-old");
  ASSERT_NE(sessions, nullptr);
  EXPECT_EQ(sessions->Title, "Codex sessions older than 30 days");
  EXPECT_EQ(sessions->Why, "Your history. Codex keeps every session forever.");
  EXPECT_EQ(sessions->Kind, "yours");
  EXPECT_EQ(sessions->Bytes, oldSession);
  // The old-sessions item only reports; it is not automatic and has no command or action, as
  // sessions are the user's own data.
  EXPECT_FALSE(sessions->Auto);
  EXPECT_EQ(sessions->Owner, "codex");
  EXPECT_EQ(sessions->Cmd, "");
  EXPECT_FALSE(sessions->action);

  ASSERT_EQ(r.Agents.size(), 1u);
  const Agent& agent = r.Agents[0];
  EXPECT_EQ(agent.ID, "codex");
  EXPECT_EQ(agent.Sub, "Sessions, app builds and history");
  EXPECT_TRUE(agent.Live);
  std::vector<std::pair<std::string, int64_t>> parts;
  for (const Part& p : agent.Parts) parts.emplace_back(p.Label, p.Bytes);
  // Parts are sorted by label so the comparison does not depend on the order the scanner reports
  // them in.
  std::sort(parts.begin(), parts.end());
  const std::vector<std::pair<std::string, int64_t>> wantParts = {
      {"2 generated images", images},          {"2 session files", oldSession + newSession},
      {"3 installed app builds", builds},      {"State database", state},
      {"Thread history database", history},    {"Worktrees", worktrees},
  };
  EXPECT_EQ(parts, wantParts);

  // Running the action removes B and leaves the current release A and the newest other, C.
  ASSERT_TRUE(old->action().ok());
  EXPECT_FALSE(testing::pathExists(b));
  EXPECT_TRUE(testing::pathExists(a + "/bin/codex"));
  EXPECT_TRUE(testing::pathExists(c + "/bin/codex"));
}

// Each case lists releases newest first, names the current link's target, names the release a
// program runs from, and gives the releases expected to be removed, newest first.
TEST_F(CodexTest, WhichReleasesAreOld) {
  struct testCase {
    std::vector<std::string> newestFirst;
    std::string current;  // "" for none
    std::string running;  // a release a program runs from, or ""
    std::vector<std::string> old;
  };
  const testCase cases[] = {
      {{"C", "B", "A"}, "A", "", {"B"}},
      {{"A", "B", "C"}, "A", "", {"C"}},
      {{"A"}, "A", "", {}},
      {{"C", "B", "A"}, "", "", {"B", "A"}},
      {{"C", "B", "A"}, "missing", "", {"B", "A"}},
      {{"D", "C", "B", "A"}, "A", "B", {"C"}},
  };
  for (const testCase& tc : cases) {
    testing::TempDir dir;
    // A fresh folder per case, named directly by CODEX_HOME, so the packages live at dir/packages
    // without a .codex level.
    ScopedEnv env("CODEX_HOME", dir.path());
    double age = 100;
    // The age grows before each use, so the first name gets 200 seconds and each later one is
    // older, which makes the list order newest first.
    for (const std::string& name : tc.newestFirst) release(dir.path(), "p", name, age += 100);
    if (!tc.current.empty()) {
      // "missing" leaves a dangling link, which cannot be resolved and so works like having no
      // current release: C stays as the newest other, and B and A go.
      ASSERT_EQ(testing::makeSymlink(("releases/" + tc.current), (dir / "packages/p/current")), 0);
    }
    procs running;
    // A program running from B's bin protects B. With D newest kept and A current, only C is left
    // to remove.
    if (!tc.running.empty()) running.exes = {dir / ("packages/p/releases/" + tc.running + "/bin/codex")};
    Report r = scan(running);
    const Item* it = findItem(r, "codex-old-builds");
    // With nothing old there is no item to run, and the check below expects nothing removed.
    if (it != nullptr) {
      ASSERT_TRUE(it->action().ok());
    }
    std::vector<std::string> removed;
    for (const std::string& name : tc.newestFirst) {
      if (!testing::pathExists(dir / ("packages/p/releases/" + name))) removed.push_back(name);
    }
    EXPECT_EQ(removed, tc.old) << "current " << tc.current;
    // The item appears exactly when some release is old.
    EXPECT_EQ(it == nullptr, tc.old.empty());
  }
}

// Reached through a symbolic link, the Codex folder still knows its current
// release, even when that release is not the newest.
TEST_F(CodexTest, LinkedFolderKeepsTheCurrentRelease) {
  // Releases 0.9.0, 1.0.0 and 1.1.0 are oldest to newest. Current points at the oldest, so the
  // current release has to be recognised by file identity rather than by being newest.
  const std::string real = root_ / "real-codex";
  const std::string v1 = release(real, "standalone", "0.9.0", 300);
  const std::string v2 = release(real, "standalone", "1.0.0", 200);
  const std::string v3 = release(real, "standalone", "1.1.0", 100);
  ASSERT_EQ(testing::makeSymlink(v1, (real + "/packages/standalone/current")), 0);
  ASSERT_EQ(testing::makeSymlink(real, (root_ / "linked")), 0);
  // Links among the releases and packages are not releases.
  const std::string outside = release(root_ / "other", "x", "9.9.9", 900);
  // A link placed among the releases is not a real folder and is skipped, so its target neither
  // adds bytes nor is deleted.
  ASSERT_EQ(testing::makeSymlink(outside, (real + "/packages/standalone/releases/0.1.0")), 0);
  ASSERT_EQ(testing::makeSymlink((root_ / "other/packages/x"), (real + "/packages/linked-pkg")), 0);
  // CODEX_HOME names the link, so every path the scanner builds differs in text from the absolute
  // target of current.
  ScopedEnv env("CODEX_HOME", root_ / "linked");

  Report r = scan();
  const Item* it = findItem(r, "codex-old-builds");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->Title, "1 old Codex app builds");
  // Exactly three files' worth, which shows that neither the linked release nor the linked package
  // was measured.
  EXPECT_EQ(findSource(r, "codex-builds")->Bytes, allocated(v1 + "/bin/codex") * 3);
  ASSERT_TRUE(it->action().ok());
  EXPECT_TRUE(testing::pathExists(v1 + "/bin/codex"));
  EXPECT_FALSE(testing::pathExists(v2));
  EXPECT_TRUE(testing::pathExists(v3 + "/bin/codex"));
  EXPECT_TRUE(testing::pathExists(outside + "/bin/codex"));
}

// An existing Codex folder with only an empty sessions folder yields no agent, source or plan
// item.
TEST_F(CodexTest, DescribedButEmpty) {
  testing::makeDirs(codex() + "/sessions");
  Report r = scan();
  EXPECT_TRUE(r.Agents.empty());
  EXPECT_TRUE(r.Sources.empty());
  EXPECT_TRUE(r.Plan.empty());
}

}  // namespace
}  // namespace tarn
