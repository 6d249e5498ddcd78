#include "storage/walk_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <functional>

// Allocations on a thread that asks for it fail, so that a job that cannot
// be queued can be shown.
namespace {
thread_local bool failAllocations = false;
}  // namespace

void* operator new(std::size_t n) {
  if (failAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// GCC cannot see that this operator new is malloc and warns on the free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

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

TEST(WalkPool, AJobThatCannotBeQueuedIsNotWaitedFor) {
  walkPool pool(1);
  waitGroup wg;
  bool threw = false;
  try {
    failAllocations = true;
    pool.add(wg, [] {});
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  failAllocations = false;
  EXPECT_TRUE(threw);
  auto waited = std::async(std::launch::async, [&] { wg.wait(); });
  if (waited.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    wg.done();  // let the waiter go before failing
    FAIL() << "the wait counts a job that was never queued";
  }
  pool.close();
}

}  // namespace
}  // namespace tarn
