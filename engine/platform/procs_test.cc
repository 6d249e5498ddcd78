#include "platform/procs.h"

#include <signal.h>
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
  EXPECT_NE(std::find(table.exes.begin(), table.exes.end(), exe), table.exes.end());
  EXPECT_NE(std::find(table.cwds.begin(), table.cwds.end(), cwd), table.cwds.end());
  for (const auto& e : table.exes) EXPECT_FALSE(e.empty());
}

TEST(SignalText, LowerCaseLikeGo) {
  EXPECT_EQ(signalText(SIGKILL), "killed");
  EXPECT_EQ(signalText(SIGTERM), "terminated");
  EXPECT_EQ(signalText(SIGSEGV), "segmentation fault");
}

}  // namespace
}  // namespace tarn::platform
