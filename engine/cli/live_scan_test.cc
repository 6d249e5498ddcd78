#include "cli/live_scan.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/term.h"
#include "runtime/run_context_testing.h"
#include "core/scanner.h"
#include "harness.h"

namespace tarn {
namespace {

const std::vector<std::string> kSteps = {
    "Go build cache", "Go modules",   "Package, model and browser caches",
    "Temp folders",   "Codex",        "Claude Code",
    "Other agents",   "Agent worktrees", "Xcode",
    "Homebrew",       "Time Machine snapshots", "Identical files across worktrees",
};

TEST(LiveScan, StepPhraseLowersCommonWordsOnly) {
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
  EXPECT_EQ(f.counter, muted("1 of 12") + muted("  ·  ") + "5 MB" + muted(" found so far"));
  setColorOn(false);
}

TEST(LiveScan, HalfWayFrameAsDrawn) {
  setColorOn(false);
  std::vector<std::string> done(kSteps.begin(), kSteps.begin() + 5);
  done.push_back("Xcode");
  const std::string bytes = liveFrameBytes(scanFrame(kSteps, done, 23400000000), 2, false);
  EXPECT_EQ(bytes,
            "\r\x1b[2K  ⠹ Measuring Claude Code\n"
            "\r\x1b[2K  ━━━━━━━━━━━━━━━━────────────────  6 of 12  ·  23.4 GB found so far");
}

// The pipeline's progress drawn on a terminal: every step finishes only once
// the display has drawn the count before it, so each count shows in turn.
TEST(LiveScan, PipelineProgressOnATerminal) {
  setColorOn(false);
  testing::TempDir home;
  testing::scopedRunContext run(home.path());
  testing::Pty pty;
  std::mutex mu;
  std::condition_variable drawn;
  int shown = -1;  // the done count of the last frame built; guarded by mu
  auto awaitFrame = [&](int done) {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(drawn.wait_for(lock, std::chrono::seconds(5), [&] { return shown == done; })) << done;
  };
  std::vector<scanStep> steps;
  for (int i = 0; i < 11; i++) {
    steps.push_back({scanStepLabels()[static_cast<size_t>(i)], [&, i](scanner& scan) {
                       awaitFrame(i);
                       if (i == 3) scan.source({"t", "Temp", "", "/t", 2'500'000'000, 0, "leftover", ""});
                     }});
  }
  // Drained while the scan runs, so a full terminal buffer never holds up a frame.
  std::string out;
  std::thread reader([&] { out = pty.read(/*quietMs=*/200); });
  const Report r = runWithLiveDisplay<ScanProgress>(
      [&](const progressListener& listener) {
        return buildReportWith(defaultConfig(), listener, steps, [&](scanner&) { awaitFrame(11); });
      },
      [&](const ScanProgress& p) {
        liveFrame f = scanFrame(p);
        std::lock_guard<std::mutex> lock(mu);
        if (f.steps > 0) shown = f.done;
        drawn.notify_all();
        return f;
      },
      pty.follower(), std::chrono::milliseconds(5));
  reader.join();
  ASSERT_EQ(r.Sources.size(), 1u);
  ASSERT_TRUE(out.ends_with(kLiveWipe));
  // The first frame: its spinner glyph depends on how many ticks passed
  // before it was drawn, which a loaded machine decides.
  const std::string lead = "\r\x1b[2K  ";
  const std::string first = " Measuring Go build cache\n\r\x1b[2K  " + liveBar(0, 12) + "  0 of 12";
  ASSERT_TRUE(out.starts_with(lead)) << out;
  const size_t glyph = std::string_view("⠋").size();
  EXPECT_EQ(out.substr(lead.size() + glyph, first.size()), first) << out;
  // The steps in table order, each with its count; the source counts from
  // the frame after the temp folders finished.
  size_t at = 0;
  for (int done = 0; done <= 11; done++) {
    const std::string& step = scanStepLabels()[static_cast<size_t>(done)];
    std::string want = "Measuring " + stepPhrase(step) + "\n\r\x1b[2K  " + liveBar(done, 12) + "  " +
                       std::to_string(done) + " of 12";
    if (done >= 4) want += "  ·  2.5 GB found so far";
    at = out.find(want, at);
    ASSERT_NE(at, std::string::npos) << want;
  }
}

}  // namespace
}  // namespace tarn
