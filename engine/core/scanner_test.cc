/*
 * Tests for buildReportWith, which runs a list of labelled scan steps plus a final step and
 * reports progress to a listener after each one. The tests swap in their own steps and listeners,
 * then check four things: how many progress calls arrive and what they hold, which sources, plan
 * items and agents end up in the Report, the order of the plan, and how a step or listener that
 * throws is recorded in Failed while the scan still goes on. A last test covers realTempDir's path
 * resolution.
 */
#include "core/scanner.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "runtime/run_context_testing.h"
#include "harness.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

// Each test runs in a fresh temporary home with a scoped run context rooted there, so no test sees
// real user folders.
class ScannerTest : public ::testing::Test {
 protected:
  // Eleven steps that do nothing, labelled in order from scanStepLabels(). Tests replace only the
  // run of the step they need. The last argument to buildReportWith supplies the twelfth step.
  std::vector<scanStep> quietSteps() {
    std::vector<scanStep> steps;
    for (size_t i = 0; i < 11; i++) steps.push_back({scanStepLabels()[i], [](scanner&) {}});
    return steps;
  }
  testing::TempDir home_;
  testing::scopedRunContext run_{home_.path()};
};

TEST_F(ScannerTest, EmptyScanMakesThirteenCalls) {
  std::vector<ScanProgress> calls;
  Report r = buildReportWith(defaultConfig(), [&](const ScanProgress& p) { calls.push_back(p); }, quietSteps(),
                             [](scanner&) {});
  // Thirteen calls: one before any step runs, then one after each of the twelve steps. That is why
  // Done has exactly i entries at call i.
  ASSERT_EQ(calls.size(), 13u);
  for (size_t i = 0; i < calls.size(); i++) {
    EXPECT_EQ(calls[i].Done.size(), i);
    EXPECT_EQ(calls[i].Steps.size(), 12u);
    EXPECT_TRUE(calls[i].Sources.empty());
  }
  // The step passed as buildReportWith's last argument runs last, under this label.
  EXPECT_EQ(calls.back().Done.back(), "Identical files across worktrees");
  EXPECT_EQ(r.Floor, 60000000000);
  EXPECT_EQ(r.Version, "0.3.3");
  EXPECT_FALSE(r.At.isZero());
  // The duration itself depends on the machine's load; only its form is fixed.
  EXPECT_TRUE(r.Took.size() >= 2 && r.Took.back() == 's') << r.Took;
  EXPECT_TRUE(r.Sources.empty() && r.Plan.empty() && r.Agents.empty());
}

TEST_F(ScannerTest, SourcesItemsAndAgents) {
  auto steps = quietSteps();
  steps[0].run = [](scanner& s) {
    // A source with 0 in both size fields is dropped. "shown-only" is kept because its second size
    // field is 7.
    s.source({"zero", "Z", "", "/z", 0, 0, "rebuild", ""});
    s.source({"small", "S", "", "/s", 5, 0, "rebuild", ""});
    s.source({"shown-only", "Sh", "", "/sh", 0, 7, "share", ""});
    // A "rebuild" item of 0 bytes is left out of the plan, so only "mine" remains.
    s.item({"mine", "", "", "yours", 0, 0, false, false, "", "", nullptr});
    s.item({"nothing", "", "", "rebuild", 0, 0, false, false, "", "", nullptr});
  };
  steps[1].run = [](scanner& s) {
    s.source({"big", "B", "", "/b", 50, 0, "redownload", ""});
    // Parts of one agent add up: 10 + 30 gives Bytes 40. Parts are ordered so the larger,
    // Worktrees, comes first.
    s.part("claude", "Transcripts", 10);
    s.part("claude", "Worktrees", 30);
    s.part("claude", "Nothing", 0);
    // The two agentInfo calls merge: Sub comes from the first non-empty value, Note from the
    // second, and Live stays true after a later false.
    s.agentInfo("claude", "3 sessions", "", true);
    s.agentInfo("claude", "", "a note", false);
    s.agentInfo("codex", "described only", "", true);
    s.part("mystery", "Data", 5);
  };
  std::vector<size_t> sourceCounts;
  Report r = buildReportWith(
      defaultConfig(), [&](const ScanProgress& p) { sourceCounts.push_back(p.Sources.size()); }, steps,
      [](scanner&) {});
  // Each accepted source adds one progress call of its own: 13 step calls plus 3 for "small",
  // "shown-only" and "big".
  EXPECT_EQ(sourceCounts.size(), 13u + 3u);  // three accepted sources
  ASSERT_EQ(r.Sources.size(), 3u);
  // "big" was added last but comes first, so Sources is ordered by size rather than by the order
  // sources were added.
  EXPECT_EQ(r.Sources[0].ID, "big");
  ASSERT_EQ(r.Plan.size(), 1u);
  EXPECT_EQ(r.Plan[0].ID, "mine");
  ASSERT_EQ(r.Agents.size(), 2u);
  EXPECT_EQ(r.Agents[0].ID, "claude");
  EXPECT_EQ(r.Agents[0].Name, "Claude Code");
  EXPECT_EQ(r.Agents[0].Bytes, 40);
  EXPECT_EQ(r.Agents[0].Sub, "3 sessions");
  EXPECT_EQ(r.Agents[0].Note, "a note");
  EXPECT_TRUE(r.Agents[0].Live);
  EXPECT_EQ(r.Agents[0].Parts[0].Label, "Worktrees");
  EXPECT_EQ(r.Agents[1].Name, "");
}

TEST_F(ScannerTest, PlanOrder) {
  auto steps = quietSteps();
  steps[0].run = [](scanner& s) {
    auto add = [&](const char* id, const char* kind, int64_t bytes, bool skip) {
      s.item({id, "", "", kind, bytes, 0, false, skip, "", "", nullptr});
    };
    // Traced order: share, then leftover, then rebuild items by bytes descending (20 first; the
    // two 10s keep their insertion order). A skipped rebuild item goes last among rebuilds despite
    // its 900 bytes, then yours, then an unknown kind at the very end.
    add("odd", "weird", 100, false);
    add("yours", "yours", 1, false);
    add("rebuild-skip", "rebuild", 900, true);
    add("rebuild-a", "rebuild", 10, false);
    add("rebuild-b", "rebuild", 10, false);
    add("rebuild-big", "rebuild", 20, false);
    add("share", "share", 1, false);
    add("leftover", "leftover", 1, false);
  };
  Report r = buildReportWith(defaultConfig(), nullptr, steps, [](scanner&) {});
  std::vector<std::string> ids;
  for (const Item& it : r.Plan) ids.push_back(it.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"share", "leftover", "rebuild-big", "rebuild-a", "rebuild-b",
                                           "rebuild-skip", "yours", "odd"}));
}

TEST_F(ScannerTest, ThrowingStepAddsNothingAndScanGoesOn) {
  auto steps = quietSteps();
  // Step 3 throws, yet step 4 still runs and its source is kept.
  steps[3].run = [](scanner&) { throw std::runtime_error("boom"); };
  steps[4].run = [](scanner& s) { s.source({"ok", "", "", "/", 1, 0, "rebuild", ""}); };
  int calls = 0;
  Report r = buildReportWith(defaultConfig(), [&](const ScanProgress&) { calls++; }, steps, [](scanner&) {});
  // 14 = 13 step calls + 1 for the source from step 4.
  EXPECT_EQ(calls, 14);
  EXPECT_EQ(r.Sources.size(), 1u);
}

TEST_F(ScannerTest, AListenerThrowingOnAStepThreadEndsNothing) {
  int calls = 0;
  Report r = buildReportWith(
      defaultConfig(),
      [&](const ScanProgress& p) {
        calls++;
        // Throws at the fourth call and at the last one. The scan still makes all thirteen calls
        // and returns a full report.
        if (p.Done.size() == 3 || p.Done.size() == 12) throw std::bad_alloc();
      },
      quietSteps(), [](scanner&) {});
  EXPECT_EQ(calls, 13);
  EXPECT_EQ(r.Version, "0.3.3");
}

TEST_F(ScannerTest, AFailedStepIsNamedWhereItsResultShows) {
  auto steps = quietSteps();
  steps[3].run = [](scanner&) { throw std::runtime_error("boom"); };
  // A step whose own tasks fail: the one that worked still counts.
  ASSERT_EQ(steps[6].label, kOtherAgentsLabel);
  // runTogether runs the three tasks. Two fail and one adds a source. stepFailed records the
  // errors joined with "; " in task order, and the source added by the working task is still
  // counted.
  steps[6].run = [](scanner& sc) {
    sc.stepFailed(kOtherAgentsLabel, runTogether({[] { throw std::logic_error("task one"); },
                                              [&sc] { sc.source({"ok", "", "", "/", 1, 0, "rebuild", ""}); },
                                              [] { throw std::bad_alloc(); }}));
  };
  std::vector<ScanProgress> calls;
  // The final step throws too, which makes the third failure.
  Report r = buildReportWith(defaultConfig(), [&](const ScanProgress& p) { calls.push_back(p); }, steps,
                             [](scanner&) { throw std::runtime_error("hash"); });
  // Still thirteen step calls (one more for the source), Done still growing to twelve.
  ASSERT_EQ(calls.size(), 14u);
  EXPECT_EQ(calls.back().Done.size(), 12u);
  // The progress names a failed step from its own call on.
  for (const ScanProgress& p : calls) {
    // A step shows in Failed from the same call that first shows it in Done, never earlier or
    // later.
    const bool tempDone = std::find(p.Done.begin(), p.Done.end(), "Temp folders") != p.Done.end();
    const bool listed = std::find(p.Failed.begin(), p.Failed.end(), "Temp folders") != p.Failed.end();
    EXPECT_EQ(tempDone, listed);
  }
  EXPECT_EQ(calls.back().Failed.size(), 3u);

  EXPECT_EQ(r.Sources.size(), 1u);
  ASSERT_EQ(r.Failed.size(), 3u);  // in step order, whatever order they failed in
  EXPECT_EQ(r.Failed[0].Step, "Temp folders");
  EXPECT_EQ(r.Failed[0].Err, "boom");
  EXPECT_EQ(r.Failed[1].Step, "Other agents");
  EXPECT_EQ(r.Failed[1].Err, std::string("task one; ") + std::bad_alloc().what());
  EXPECT_EQ(r.Failed[2].Step, "Identical files across worktrees");
  EXPECT_EQ(r.Failed[2].Err, "hash");
}

TEST_F(ScannerTest, AListenerThrowingIsToldWithItsStep) {
  Report r = buildReportWith(
      defaultConfig(),
      [&](const ScanProgress& p) {
        // Throwing at the second call, the listener's error becomes the only Failed entry, with
        // its message prefixed.
        if (p.Done.size() == 1) throw std::runtime_error("no room");
      },
      quietSteps(), [](scanner&) {});
  ASSERT_EQ(r.Failed.size(), 1u);
  EXPECT_EQ(r.Failed[0].Err, "progress not shown: no room");
}

TEST(RealTempDir, ResolvesLinks) {
  testing::TempDir dir;
  testing::makeDirs(dir / "real");
  ASSERT_EQ(testing::makeSymlink((dir / "real"), (dir / "link")), 0);
  char resolved[PATH_MAX];
  ASSERT_TRUE(realpath((dir / "real").c_str(), resolved));
  // A link and a trailing slash resolve to the real folder. A path that does not exist is only
  // cleaned (doubled and trailing slashes removed). The default tmpDir comes out as /tmp.
  EXPECT_EQ(realTempDir(dir / "link/"), resolved);
  EXPECT_EQ(realTempDir("/nonexistent//x/"), "/nonexistent/x");
  EXPECT_EQ(realTempDir(scanOptions{}.tmpDir), "/tmp");
}

}  // namespace
}  // namespace tarn
