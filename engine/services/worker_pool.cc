/*
 * offer appends to jobs_ under mu_ and wakes one thread. Each started thread loops in work,
 * popping jobs and storing their failures in failed_. The destructor sets ending_ and waits while
 * the threads drain the queue and exit.
 */
#include "services/worker_pool.h"

#include <utility>

namespace tarn {

workerPool::workerPool(int threads, size_t queued) : limit_(queued) {
  // The loop stops at the first thread that fails to start, so started_ counts only running
  // threads; with none, offer refuses every job.
  for (int i = 0; i < threads && workers_.tryStart([this] { work(); }); i++) started_++;
}

workerPool::~workerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
  }
  ready_.notify_all();
  (void)workers_.wait();  // the loop catches what a job throws
}

bool workerPool::offer(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_ == 0 || ending_ || jobs_.size() >= limit_) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

size_t workerPool::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_.size();
}

void workerPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return !jobs_.empty() || ending_; });
      // Reached only once ending_ is set and the queue is empty, so queued jobs still run before a
      // thread exits.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job's failure ends that job only, and is kept for failures().
    if (error err = runCaught(job)) {
      std::lock_guard<std::mutex> lock(mu_);
      failed_.push_back(std::move(err));
    }
  }
}

std::vector<error> workerPool::failures() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(failed_, {});
}

}  // namespace tarn
