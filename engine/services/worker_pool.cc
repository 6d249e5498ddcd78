#include "services/worker_pool.h"

#include <system_error>

namespace tarn {

workerPool::workerPool(int threads, size_t queued) : limit_(queued) {
  for (int i = 0; i < threads; i++) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

workerPool::~workerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool workerPool::offer(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (threads_.empty() || ending_ || jobs_.size() >= limit_) return false;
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
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job's failure ends that job only.
    }
  }
}

}  // namespace tarn
