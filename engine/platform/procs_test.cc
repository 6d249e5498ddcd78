/*
 * Runs the process helpers against the live system: the process table must hold this test's own
 * executable and folder, signal and exit texts are matched against hand-built wait statuses, and a
 * forked child shows when a process counts as gone.
 */
#include "platform/procs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

TEST(ProcessTable, HoldsThisProcess) {
  char exe[PATH_MAX], cwd[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);

  processTable table;
  ASSERT_EQ(readProcessTable(&table), 0);
  // An exact match, so the table's path must equal what readlink returns.
  EXPECT_NE(std::find(table.exes.begin(), table.exes.end(), exe), table.exes.end());
  EXPECT_NE(std::find(table.cwds.begin(), table.cwds.end(), cwd), table.cwds.end());
  for (const auto& e : table.exes) EXPECT_FALSE(e.empty());
}

TEST(SignalText, LowerCaseLikeGo) {
  EXPECT_EQ(signalText(SIGKILL), "killed");
  EXPECT_EQ(signalText(SIGTERM), "terminated");
  EXPECT_EQ(signalText(SIGSEGV), "segmentation fault");
}

// 3 << 8 is exit code 3 in the status's high byte; a bare signal number is a death by that signal;
// WCOREFLAG adds the core dump. A status that is neither exited nor signalled reaches the last
// fallback.
TEST(ExitText, EveryWayAChildEnds) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {0, ""},
      {3 << 8, "exit status 3"},
      {SIGKILL, "signal: killed"},
      {SIGSEGV | WCOREFLAG, "signal: segmentation fault (core dumped)"},
      {0x137f, "exit status unknown"},  // stopped, not ended
  };
  for (const auto& c : cases) EXPECT_EQ(exitText(c.status), c.text) << c.status;
}

TEST(Processes, OwnIdsAndGoneProcesses) {
  EXPECT_EQ(processId(), ::getpid());
  EXPECT_EQ(realUserId(), ::getuid());
  EXPECT_EQ(effectiveUserId(), ::geteuid());
  EXPECT_FALSE(processGone(processId()));
  // Another user's process exists though it may not be signalled.
  EXPECT_FALSE(processGone(1));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status;
  ASSERT_TRUE(reapChild(child, /*block=*/true, &status));
  // Only after reaping: an unreaped child still exists and can be signalled.
  EXPECT_TRUE(processGone(child));
}

}  // namespace
}  // namespace tarn::platform
