/*
 * Checks that workerThreads raises its stop flag and joins every started thread, both through
 * joinAll and through the destructor when an exception leaves the scope.
 */
#include "core/worker_threads.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(WorkerThreads, JoinedWithTheirStopSetOnEveryWayOut) {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::atomic<int> finished{0};
  auto spin = [&] {
    running++;
    while (!stop.load()) std::this_thread::yield();
    finished++;
  };
  {
    workerThreads workers(&stop);
    EXPECT_TRUE(workers.none());
    for (int i = 0; i < 3; i++) ASSERT_TRUE(workers.start(spin));
    EXPECT_FALSE(workers.none());
    workers.joinAll();
    EXPECT_TRUE(stop.load());
    EXPECT_EQ(finished.load(), 3);
  }

  // Leaving by an exception still stops and joins them.
  stop = false;
  // Counts only the second part's two spinners.
  finished = 0;
  try {
    workerThreads workers(&stop);
    for (int i = 0; i < 2; i++) ASSERT_TRUE(workers.start(spin));
    // Unwinding runs the destructor, which sets stop and joins both spinners before the catch is
    // reached.
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace tarn
