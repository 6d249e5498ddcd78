#include "core/walk_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <functional>

namespace tarn {
namespace {

TEST(WalkPool, JobsThatQueueJobsAllRunBeforeTheWaitEnds) {
  walkPool pool(kWalkWorkers);
  waitGroup wg;
  std::atomic<int> ran{0};
  // A tree of depth 10 and fan-out 2: 2047 jobs, each queueing its children.
  std::function<void(int)> node = [&](int depth) {
    ran++;
    if (depth == 0) return;
    for (int i = 0; i < 2; i++) pool.add(wg, [&, depth] { node(depth - 1); });
  };
  pool.add(wg, [&] { node(10); });
  wg.wait();
  EXPECT_EQ(ran.load(), 2047);
  pool.close();
}

TEST(WalkPool, NewestJobFirstAndQueuedJobsRunOnClose) {
  walkPool pool(1);
  waitGroup wg;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<bool> release{false};
  // Hold the only worker so the next jobs queue up behind it.
  pool.add(wg, [&] {
    while (!release) std::this_thread::yield();
  });
  for (int i = 1; i <= 3; i++) {
    pool.add(wg, [&, i] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(i);
    });
  }
  release = true;
  pool.close();  // the queued jobs still run before the worker ends
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  wg.wait();
}

TEST(WalkPool, AThrowingJobStillCountsAsDone) {
  walkPool pool(2);
  waitGroup wg;
  pool.add(wg, [] { throw std::runtime_error("boom"); });
  wg.wait();
  pool.close();
}

}  // namespace
}  // namespace tarn
