#pragma once

// A fixed number of threads taking jobs from a bounded queue: the
// dashboard server's requests. A job that finds the queue full is turned
// away at once rather than waiting or getting a thread of its own, so the
// number of threads stays what it was made with whatever arrives.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "runtime/task_group.h"

namespace tarn {

class workerPool {
 public:
  // Starts up to `threads` threads (fewer when the system gives fewer) and
  // lets at most `queued` jobs wait for one.
  workerPool(int threads, size_t queued);
  // Runs what is queued, then ends the threads.
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Queues `job` and returns true; false, running nothing, when the queue
  // is full or there is no thread. Any thread.
  bool offer(std::function<void()> job);
  // How many jobs wait for a thread. Any thread.
  size_t waiting();
  // How many threads run.
  size_t size() const { return started_; }
  // The errors of the jobs that threw since the last call, in the order
  // they ended. Any thread.
  std::vector<error> failures();

 private:
  void work();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool ending_ = false;                     // guarded by mu_
  std::vector<error> failed_;                // guarded by mu_
  size_t limit_;
  size_t started_ = 0;  // set in the constructor only
  taskGroup workers_;   // last: it ends before what the workers use goes
};

}  // namespace tarn
