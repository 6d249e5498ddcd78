#include "runtime/walk_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarn {
namespace {

// Far beyond what any of these jobs take on a loaded machine: a lost job
// fails the test instead of hanging it.
constexpr std::chrono::milliseconds kLostJob = std::chrono::seconds(60);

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
  ASSERT_TRUE(wg.waitFor(kLostJob)) << ran.load() << " of 2047 jobs ran";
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
  EXPECT_TRUE(wg.waitFor(kLostJob));
}

TEST(WalkPool, AThrowingJobStillCountsAsDone) {
  walkPool pool(1);
  waitGroup wg;
  std::atomic<int> after{0};
  pool.add(wg, [] { throw std::runtime_error("boom"); });
  pool.add(wg, [&] { after++; });
  EXPECT_TRUE(wg.waitFor(kLostJob)) << "a job that threw was never marked done";
  pool.close();
  EXPECT_EQ(after.load(), 1);  // the worker that caught it went on working
}

TEST(WalkPool, TheGroupKeepsTheFirstErrorOfItsJobs) {
  walkPool pool(1);
  waitGroup quiet, failing;
  pool.add(quiet, [] {});
  pool.add(failing, [] { throw std::runtime_error("boom"); });
  pool.add(failing, [] {});
  quiet.wait();
  failing.wait();
  pool.close();
  EXPECT_TRUE(quiet.failure().ok());
  EXPECT_EQ(failing.failure().message(), "boom");
}

TEST(WaitGroup, WaitForGivesUpOnlyWhileJobsAreOpen) {
  waitGroup wg;
  EXPECT_TRUE(wg.waitFor(std::chrono::milliseconds(0)));  // nothing added
  wg.add(2);
  wg.done();
  EXPECT_FALSE(wg.waitFor(std::chrono::milliseconds(20)));
  wg.done();
  EXPECT_TRUE(wg.waitFor(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tarn
