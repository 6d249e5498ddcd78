// Stopping tarn (Ctrl-C, a kill, a closed terminal) while a program it runs
// hangs: tarn takes its children with it, wipes the live display and says
// how it ended in its exit status.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/live_display.h"
#include "harness.h"

namespace tarn::testing {
namespace {

// Whether the process is gone: no longer there, or dead and only waiting to
// be reaped by whoever adopted it.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::vector<pid_t> pidsIn(const std::string& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

TEST(Interrupt, ChildrenGoWithTarnAndTheStatusNamesTheSignal) {
  FixtureHome fx;
  fx.env["TARN_SYSTEM_TMP"] = fx.tmp();
  // A repository for the worktree step, whose git hangs (its own time-out
  // is 30 seconds).
  makeDirs(fx.path("src/app/.git/worktrees"));
  const std::string pids = fx.tmp() + "/git.pids";
  const std::string parent = fx.tmp() + "/tarn.pid";
  fx.fakeTool("git", "#!/bin/sh\necho $$ >> '" + pids + "'\necho $PPID > '" + parent + "'\nexec sleep 600\n");

  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [sig, status] : cases) {
    ::unlink(pids.c_str());
    ::unlink(parent.c_str());
    Pty pty;
    RunResult result;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
      result = fx.runTo({"status"}, -1, pty.follower());
      ended = true;
    });

    // Drain the display meanwhile, so that it never waits on a full terminal.
    std::string shown;
    auto drainFor = [&](std::chrono::milliseconds span) {
      const auto until = std::chrono::steady_clock::now() + span;
      while (std::chrono::steady_clock::now() < until) shown += pty.read(20);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (pidsIn(parent).empty() && std::chrono::steady_clock::now() < deadline) shown += pty.read(20);
    const std::vector<pid_t> tarn = pidsIn(parent);
    drainFor(std::chrono::milliseconds(300));  // a frame or more on screen
    const bool sent = tarn.size() == 1 && ::kill(tarn[0], sig) == 0;
    while (!ended) shown += pty.read(20);
    runner.join();
    ASSERT_TRUE(sent) << "git never ran, or tarn ended before the signal";
    drainFor(std::chrono::milliseconds(100));

    EXPECT_EQ(result.status, status) << sig;
    EXPECT_TRUE(shown.ends_with(kLiveWipe)) << sig;
    for (pid_t child : pidsIn(pids)) {
      for (int i = 0; i < 100 && !gone(child); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(gone(child)) << "git " << child << " outlived tarn (signal " << sig << ")";
    }
  }
}

}  // namespace
}  // namespace tarn::testing
