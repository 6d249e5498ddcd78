/*
 * Death tests: for each of the five crash signals, a child that calls exitOnFaults(7) and raises
 * the signal must exit with code 7.
 */
#include "platform/faults.h"

#include <csignal>

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

TEST(ExitOnFaults, EachCrashEndsTheProcessWithTheStatusGiven) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    EXPECT_EXIT(
        {
          exitOnFaults(7);
          std::raise(sig);
        },
        ::testing::ExitedWithCode(7), "")
        << "signal " << sig;
  }
}

}  // namespace
}  // namespace tarn::platform
