/*
 * Tests the live scan display. stepPhrase lowers the common leading words of a step label.
 * scanFrame turns the step table, the finished labels and the bytes found into a phrase and a
 * counter. liveFrameBytes renders a frame as terminal bytes. Colour is turned off for exact string
 * checks and turned off again after the one test that turns it on.
 */
#include "core/live_scan.h"

#include <gtest/gtest.h>

#include "core/term.h"

namespace tarn {
namespace {

// The twelve step labels in table order, shared by the frame tests; their count gives the "of 12".
const std::vector<std::string> kSteps = {
    "Go build cache", "Go modules",   "Package, model and browser caches",
    "Temp folders",   "Codex",        "Claude Code",
    "Other agents",   "Agent worktrees", "Xcode",
    "Homebrew",       "Time Machine snapshots", "Identical files across worktrees",
};

TEST(LiveScan, StepPhraseLowersCommonWordsOnly) {
  // Labels that name tools or products keep their capitals, while labels that begin with ordinary
  // words are lowered.
  const std::pair<const char*, const char*> cases[] = {
      {"Go build cache", "Go build cache"},
      {"Package, model and browser caches", "package, model and browser caches"},
      {"Temp folders", "temp folders"},
      {"Codex", "Codex"},
      {"Claude Code", "Claude Code"},
      {"Other agents", "other agents"},
      {"Agent worktrees", "agent worktrees"},
      {"Time Machine snapshots", "Time Machine snapshots"},
      {"Identical files across worktrees", "identical files across worktrees"},
      {"Finishing up", "finishing up"},
      {"Packages", "packages"},  // a prefix match is enough
      {"", ""},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(stepPhrase(label), want) << label;
}

TEST(LiveScan, FrameShowsTheFirstUnfinishedStepAndTheCount) {
  setColorOn(false);
  // With nothing done, the first step shows and no size follows the count.
  liveFrame f = scanFrame(kSteps, {}, 0);
  EXPECT_EQ(f.phrase, "Measuring Go build cache");
  EXPECT_EQ(f.counter, "0 of 12");
  EXPECT_EQ(f.done, 0);
  EXPECT_EQ(f.steps, 12);

  // Steps finish in any order; the first one in table order still running shows.
  f = scanFrame(kSteps, {"Codex", "Go build cache", "Go modules", "Xcode", "Temp folders",
                         "Package, model and browser caches"},
                23400000000);
  EXPECT_EQ(f.phrase, "Measuring Claude Code");
  EXPECT_EQ(f.counter, "6 of 12  ·  23.4 GB found so far");

  // When every step is done, the phrase falls to "finishing up", and a single byte shows as "<1
  // MB".
  f = scanFrame(kSteps, kSteps, 1);
  EXPECT_EQ(f.phrase, "Measuring finishing up");
  EXPECT_EQ(f.counter, "12 of 12  ·  <1 MB found so far");

  EXPECT_EQ(scanFrame({}, {}, 0).steps, 0);  // before the first progress: not drawn
}

TEST(LiveScan, FrameOfAProgressAddsUpItsSources) {
  setColorOn(false);
  ScanProgress p;
  EXPECT_EQ(scanFrame(p).steps, 0);  // the empty progress before the first call
  p.Steps = kSteps;
  p.Done = {"Go build cache"};
  // The size is the sum of Sources: 20 GB plus 3.4 GB gives 23.4 GB, with one step done.
  p.Sources.resize(2);
  p.Sources[0].Bytes = 20000000000;
  p.Sources[1].Bytes = 3400000000;
  const liveFrame f = scanFrame(p);
  EXPECT_EQ(f.phrase, "Measuring Go modules");
  EXPECT_EQ(f.counter, "1 of 12  ·  23.4 GB found so far");
}

TEST(LiveScan, FrameWithColourLeavesTheSizeUnpainted) {
  setColorOn(true);
  const liveFrame f = scanFrame(kSteps, {"Codex"}, 5000000);
  // Only the size stays unmuted; every other piece is muted on its own.
  EXPECT_EQ(f.counter, muted("1 of 12") + muted("  ·  ") + "5 MB" + muted(" found so far"));
  setColorOn(false);
}

TEST(LiveScan, HalfWayFrameAsDrawn) {
  setColorOn(false);
  std::vector<std::string> done(kSteps.begin(), kSteps.begin() + 5);
  done.push_back("Xcode");
  // Each line starts with a carriage return and an erase-line escape so the frame redraws in
  // place. 6 done of 12 fills 16 of the 32 bar cells.
  const std::string bytes = liveFrameBytes(scanFrame(kSteps, done, 23400000000), 2, false);
  EXPECT_EQ(bytes,
            "\r\x1b[2K  ⠹ Measuring Claude Code\n"
            "\r\x1b[2K  ━━━━━━━━━━━━━━━━────────────────  6 of 12  ·  23.4 GB found so far");
}

}  // namespace
}  // namespace tarn
