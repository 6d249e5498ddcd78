#pragma once

// The worker threads on which every folder of a storage scan, and of a big
// tree the reclaim scan measures, is read. Jobs
// push further jobs (a folder queues its subfolders) onto one stack, so the
// reading goes depth first, newest folder first, and the queue stays small.
// Only the threads that start a walk wait, on a waitGroup of their own; a
// worker never waits, so the pool cannot block itself however deep the
// folders go.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tarn {

// A count of unfinished jobs that a thread can wait on until it is zero.
class waitGroup {
 public:
  void add(int64_t n = 1);
  void done();
  // Blocks until every added job is done.
  void wait();
  // As wait, but gives up after `limit`; false when jobs are still not done.
  bool waitFor(std::chrono::milliseconds limit);
  // A job of the group threw: keeps the first error. Before its done().
  void fail(error err);
  // The first error a job of the group threw; for after wait.
  error failure();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int64_t count_ = 0;  // guarded by mu_
  error failure_;      // guarded by mu_
};

inline constexpr int kWalkWorkers = 8;

class walkPool {
 public:
  using job = std::function<void()>;

  // Starts `workers` threads.
  explicit walkPool(int workers);
  // Closes the pool when close() was not called; waits for the workers.
  ~walkPool();
  walkPool(const walkPool&) = delete;
  walkPool& operator=(const walkPool&) = delete;

  // Registers the job with `wg`, pushes it and wakes one worker. The group is
  // marked done when the job ends, also when it throws (the group keeps the
  // error: a folder that fails to read counts nothing). Any thread may
  // call it, workers included; never after close(). When the job cannot be
  // queued (out of memory) it throws and `wg` is left as it was.
  void add(waitGroup& wg, job j);

  // Marks the pool closed and wakes every worker; jobs still queued run
  // before the workers end. Returns once every worker has ended.
  void close();

 private:
  void work();

  std::mutex mu_;
  std::condition_variable cond_;
  // A job and the group it counts in, kept side by side so that queuing
  // one wraps nothing and allocates no more than the job itself.
  struct queued {
    waitGroup* wg;
    job run;
  };
  std::vector<queued> jobs_;  // guarded by mu_; a stack, last in first out
  bool closed_ = false;    // guarded by mu_
  std::vector<std::thread> threads_;
};

// The pool that size walks share (see size.h), started with kWalkWorkers
// threads on first use and never stopped. Any thread may call it. A process
// forked after that gets a pool of its own on its first call.
walkPool& sharedWalkPool();

}  // namespace tarn
