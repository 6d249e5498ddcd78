/*
 * Tests for the plan and worktrees screens and the report header. Each test captures standard
 * output and compares it with text built from the same row, bold, muted, accent and amber helpers,
 * so only layout and wording are checked. The fixture switches colour off, and two tests switch it
 * on to check painting. Plan items come from planItem, and worktrees come from wt, which sets
 * Shown to twice Bytes, so every "on paper" total is double the "real" one.
 */
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "base/term.h"
#include "cli/report_header.h"
#include "cli/screens.h"
#include "runtime/run_context_testing.h"

namespace tarn {
namespace {

// The screens print on standard output; these tests read it back.
template <class F>
std::string printed(F&& print) {
  ::testing::internal::CaptureStdout();
  // The screens under test are handed stdout, so everything they write lands in the capture.
  print();
  return ::testing::internal::GetCapturedStdout();
}

class ScreensTest : public ::testing::Test {
 protected:
  // Colour is switched off in SetUp and in TearDown alike, so a test that turns it on leaves
  // nothing behind for the next test.
  void SetUp() override { setColorOn(false); }
  void TearDown() override { setColorOn(false); }
};

// Skip and Shown keep their defaults here; tests that need them set them on the returned item.
Item planItem(std::string id, std::string kind, std::string title, int64_t bytes, bool autoFree,
              std::string why = "") {
  Item it;
  it.ID = std::move(id);
  it.Kind = std::move(kind);
  it.Title = std::move(title);
  it.Bytes = bytes;
  it.Auto = autoFree;
  it.Why = std::move(why);
  return it;
}

// Free is 412.3 GB of a 1 TB disk with a 60 GB floor. The plan tests add their automatic totals to
// the 412.3 GB.
Report headerReport() {
  Report r;
  r.Took = "1.3s";
  r.Free = 412'300'000'000;
  r.Capacity = 1'000'000'000'000;
  r.Floor = 60'000'000'000;
  return r;
}

TEST_F(ScreensTest, HeaderNamesFailedSteps) {
  Report r = headerReport();
  const std::string plain = printed([&] { printHeader(stdout, r); });
  EXPECT_EQ(plain.find("failed"), std::string::npos);
  // The second error holds a real newline. After visible() it prints as a literal backslash-n, so
  // the failure stays on one line.
  r.Failed = {{"Temp folders", "boom"}, {"Agent worktrees", "/w/a: bad\nname"}};
  const std::string header = printed([&] { printHeader(stdout, r); });
  EXPECT_EQ(header, plain +
                        "  ! Temp folders failed, so what it holds may be missing: boom\n"
                        "  ! Agent worktrees failed, so what it holds may be missing: /w/a: bad\\nname\n"
                        "\n");
}

TEST_F(ScreensTest, PlanGroupsByKindWithMarks) {
  Report r = headerReport();
  r.Plan = {
      planItem("temp-leftovers", "leftover", "Temp folders left by killed builds", 12'100'000'000, true,
               "Left by builds and tests that were killed part way. Nothing uses them any more and nothing of "
               "yours is inside."),
      planItem("tiny", "leftover", "Tiny thing", 100'000'000, true),
      planItem("unpushed-app", "yours", "1 branch in app with unpushed commits", 5'000'000'000, false,
               "1 commit that exists only on this Mac. Push it or delete it yourself."),
      planItem("worktrees-own", "yours", "1 of your own worktrees looks finished", 0, false),
      planItem("odd", "mystery", "Never shown", 7'000'000'000, true),
  };
  // The item is made skipped with 2 GB shown, so its right column reads "shows 2.0 GB, frees 100
  // MB".
  r.Plan[1].Skip = true;
  r.Plan[1].Shown = 2'000'000'000;
  const std::string out = printed([&] { printPlan(stdout, r); });
  // The header is printed from the same report, so the comparison checks only what printPlan adds
  // after it.
  const std::string header = printed([&] { printHeader(stdout, r); });
  EXPECT_EQ(out, header +
                     "  Leftovers · nothing to get back\n"
                     "    ✓  " + row("Temp folders left by killed builds", "12.1 GB", 69) + "\n"
                     "       Left by builds and tests that were killed part way. Nothing uses\n"
                     "       them any more and nothing of yours is inside.\n"
                     "    –  " + row("Tiny thing", "shows 2.0 GB, frees 100 MB", 69) + "\n"
                     "\n"
                     "  Yours · never touched without you\n"
                     "    ?  " + row("1 branch in app with unpushed commits", "5.0 GB", 69) + "\n"
                     "       1 commit that exists only on this Mac. Push it or delete it\n"
                     "       yourself.\n"
                     "    ?  " + row("1 of your own worktrees looks finished", "review", 69) + "\n"
                     "\n"
                     // The odd kind counts toward the total, as the report's own sum does.
                     "  tarn free frees 19.1 GB, to 431.4 GB free.\n"
                     "  tarn free --floor frees only what it takes to get back under your floor.\n"
                     "\n");
  const size_t at = out.find("    ✓  Temp");
  // Width is measured in terminal cells, not bytes, because the ✓ mark is multi-byte: 4 + 1 + 2 +
  // 69 = 76.
  EXPECT_EQ(width(out.substr(at, out.find('\n', at) - at)), 76);  // an item line that fits

  // A lone manual item with 1 GB shows its size rather than "review". With nothing automatic, the
  // footer is absent.
  r.Plan = {planItem("a", "rebuild", "Rebuild me", 1'000'000'000, false)};
  EXPECT_EQ(printed([&] { printPlan(stdout, r); }),
            header + "  Rebuilds when needed · costs build time, never work\n    ?  " +
                row("Rebuild me", "1.0 GB", 69) + "\n\n");
  r.Plan.clear();
  // An empty plan prints the header and nothing more.
  EXPECT_EQ(printed([&] { printPlan(stdout, r); }), header);
}

TEST_F(ScreensTest, PlanInColour) {
  setColorOn(true);
  Report r = headerReport();
  r.Plan = {planItem("a", "share", "Share", 2'000'000'000, true, "Why."),
            planItem("b", "share", "Skipped", 1'000'000'000, true), planItem("c", "share", "Ask", 0, false)};
  r.Plan[1].Skip = true;
  const std::string out = printed([&] { printPlan(stdout, r); });
  const std::string header = printed([&] { printHeader(stdout, r); });
  EXPECT_EQ(out, header + "  " + bold("Shared without deleting") + muted(" · every file stays where it is") +
                     "\n    " + accent("✓") + "  " + row("Share", "2.0 GB", 69) + "\n       " + muted("Why.") +
                     "\n    " + muted("–") + "  " + row(muted("Skipped"), muted("shows 0, frees 1.0 GB"), 69) +
                     "\n    " + amber("?") + "  " + row("Ask", muted("review"), 69) + "\n\n  " +
                     accent("tarn free") + " frees " + bold("2.0 GB") + ", to 414.3 GB free.\n  " +
                     accent("tarn free --floor") + " frees only what it takes to get back under your floor.\n\n");
}

Worktree wt(std::string repo, std::string name, std::string owner, int64_t bytes, std::string status,
            std::string why) {
  Worktree w;
  w.RepoName = std::move(repo);
  w.Name = std::move(name);
  w.Owner = std::move(owner);
  w.Bytes = bytes;
  // Shown is set to twice Bytes, so the "on paper" figures in these tests are exactly double the
  // "real" ones.
  w.Shown = bytes * 2;
  w.Status = std::move(status);
  w.Why = std::move(why);
  return w;
}

// The real total is 2 GB + 500 KB + 0 + 12.35 GB, which prints as 14.3 GB, and on paper it is
// double, 28.7 GB. Sizes under 1 MB print as "<1 MB" and zero as "0". The owners "squad" and
// "claude" map to agent names, while "someone" and the empty owner fall back to "git".
TEST_F(ScreensTest, WorktreesTable) {
  Report r;
  r.Worktrees = {
      wt("sixteen-chars-ok", "a-worktree-name-of-thirty-char", "squad", 2'000'000'000, "finished",
         "Clean, pushed, idle 9 days"),
      wt("app", "fix", "", 500'000, "finished", "Clean, pushed, idle 8 days"),
      wt("seventeen-chars-x", "b", "someone", 0, "locked", "Locked, usually by an agent that is still running it"),
      wt("app", "c", "claude", 12'345'678'901, "finished", "Clean, pushed, idle 30 days"),
  };
  EXPECT_EQ(printed([&] { printWorktrees(stdout, r); }),
            "\n"
            "  4 worktrees   28.7 GB on paper, 14.3 GB real\n"
            "  3 finished · 1 locked\n"
            "\n"
            "  REPO             WORKTREE                     AGENT            FREES  STATUS\n"
            "  sixteen-chars-ok a-worktree-name-of-thirty-c… Claude Squad    2.0 GB  finished Clean, pushed, idle 9 days\n"
            "  app              fix                          git              <1 MB  finished Clean, pushed, idle 8 days\n"
            "  seventeen-chars… b                            git                  0  locked Locked, usually by an agent "
            "that is still running it\n"
            "  app              c                            Claude Code    12.3 GB  finished Clean, pushed, idle 30 days\n"
            "\n");

  // "merged" is not one of the six statuses, so the header counts 2 worktrees but the count line
  // reads only "1 recent".
  r.Worktrees = {wt("app", "x", "codex", 1'000'000, "recent", "Used yesterday"),
                 wt("app", "y", "git", 1'000'000, "merged", "Something else")};
  // A status outside the six is counted but not listed.
  EXPECT_TRUE(printed([&] { printWorktrees(stdout, r); })
                  .starts_with("\n  2 worktrees   4 MB on paper, 2 MB real\n  1 recent\n\n  REPO"));
  r.Worktrees = {wt("app", "y", "git", 1'000'000, "merged", "Something else")};
  // With one worktree the noun is singular. With only an unlisted status, the count line holds
  // just its two-space indent.
  EXPECT_TRUE(printed([&] { printWorktrees(stdout, r); }).starts_with("\n  1 worktree   2 MB on paper, 1 MB real\n  \n\n  R"));
}

TEST_F(ScreensTest, WorktreesInColour) {
  setColorOn(true);
  Report r;
  r.Worktrees = {wt("app", "a", "git", 1, "unpushed", "1 commit not on any remote"),
                 wt("app", "b", "git", 1, "in progress", "1 uncommitted change"),
                 wt("app", "c", "git", 1, "in use", "A process is working inside it right now"),
                 wt("app", "d", "git", 1, "finished", "Clean, pushed, idle 9 days")};
  const std::string out = printed([&] { printWorktrees(stdout, r); });
  // The count line follows the fixed order finished, in progress, unpushed, in use, not the order
  // of the rows.
  EXPECT_NE(out.find("  " + bold("4 worktrees") + "   <1 MB on paper, <1 MB real\n  " +
                     muted("1 finished · 1 in progress · 1 unpushed · 1 in use") + "\n\n  " +
                     muted("REPO             WORKTREE                     AGENT            FREES  STATUS") + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  <1 MB  " + amber("unpushed") + " " + muted("1 commit not on any remote") + "\n"),
            std::string::npos);
  EXPECT_NE(out.find(amber("in progress") + " "), std::string::npos);
  // "in use" is left unpainted, unlike the three coloured statuses.
  EXPECT_NE(out.find("  <1 MB  in use " + muted("A process is working inside it right now")), std::string::npos);
  EXPECT_NE(out.find(accent("finished") + " "), std::string::npos);
}

TEST_F(ScreensTest, NoWorktreesNamesTheConfigFile) {
  // With the home folder at /Users/me, the configuration path prints with ~ in its place.
  testing::scopedRunContext run("/Users/me");
  const std::string out = printed([] { printWorktrees(stdout, Report{}); });
  EXPECT_EQ(out, "\n  No linked worktrees found. Repo roots are in ~/.config/tarn/config.json.\n\n");
}

}  // namespace
}  // namespace tarn
