/*
 * Checks that blocked end signals are taken by waitEndSignal in the order they are raised. Death
 * tests, run in child processes, check that each fault signal and exitNow end the process with the
 * given status.
 */
#include "platform/signals.h"

#include <signal.h>

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

TEST(EndSignals, WaitedForOnceBlocked) {
  ASSERT_EQ(blockEndSignals(), 0);
  // Pending for this thread until it is taken.
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_EQ(waitEndSignal(), SIGHUP);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(waitEndSignal(), SIGTERM);
  unblockEndSignals();
}

TEST(EndSignalsDeathTest, FaultsEndQuietlyWithTheStatusGiven) {
  EXPECT_EXIT(
      {
        exitQuietlyOnFault(7);
        std::abort();
      },
      ::testing::ExitedWithCode(7), "");
  // A status of 0 shows that the exit comes from the handler, not from death by the signal.
  EXPECT_EXIT(
      {
        exitQuietlyOnFault(0);
        ::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exitNow(5), ::testing::ExitedWithCode(5), "");
}

TEST(EndSignalsDeathTest, EachCrashEndsTheProcessWithTheStatusGiven) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    EXPECT_EXIT(
        {
          exitQuietlyOnFault(7);
          std::raise(sig);
        },
        ::testing::ExitedWithCode(7), "")
        << "signal " << sig;
  }
}

}  // namespace
}  // namespace tarn::platform
