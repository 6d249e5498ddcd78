/*
 * Tests admission and failure handling, using a gate that holds jobs until opened so every thread
 * and queue slot can be filled on purpose.
 */
#include "services/worker_pool.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/served_test.h"

namespace tarn {
namespace {

TEST(WorkerPool, TurnsAJobAwayWhenEveryThreadAndPlaceInTheQueueIsTaken) {
  testing::gate held;
  std::atomic<int> ran{0};
  {
    // Two threads and one slot: two held jobs plus one waiting fill the pool, so the fourth offer
    // is refused.
    workerPool pool(2, 1);
    ASSERT_EQ(pool.size(), 2u);
    auto job = [&] {
      held.wait();
      ran++;
    };
    EXPECT_TRUE(pool.offer(job));
    ASSERT_TRUE(held.arrived(1));
    EXPECT_TRUE(pool.offer(job));
    ASSERT_TRUE(held.arrived(2)) << "both threads took a job";
    EXPECT_TRUE(pool.offer(job)) << "one may wait";
    EXPECT_EQ(pool.waiting(), 1u);
    EXPECT_FALSE(pool.offer(job)) << "the queue is full: turned away, not run here";
    EXPECT_EQ(ran, 0);
    held.open();
  }  // the destructor runs what was queued, then ends the threads
  // The two held jobs and the queued one drained by the destructor make three; the refused job
  // never ran.
  EXPECT_EQ(ran, 3);
}

TEST(WorkerPool, AJobThatThrowsIsKeptAsAFailureAndThePoolGoesOn) {
  std::atomic<int> ran{0};
  std::vector<error> failed;
  {
    workerPool pool(1, 4);
    EXPECT_TRUE(pool.offer([] { throw std::runtime_error("request broke"); }));
    EXPECT_TRUE(pool.offer([&] { ran++; }));
    while (ran.load() == 0) std::this_thread::yield();
    failed = pool.failures();
    EXPECT_TRUE(pool.failures().empty()) << "each failure is handed over once";
  }
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message(), "request broke");
}

}  // namespace
}  // namespace tarn
