#include "runtime/walk_pool.h"
#include "platform/procs.h"

#include <atomic>

#include "runtime/task_group.h"

namespace tarn {

void waitGroup::add(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  count_ += n;
}

void waitGroup::fail(error err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (failure_.ok()) failure_ = std::move(err);
}

error waitGroup::failure() {
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

void waitGroup::done() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--count_ == 0) zero_.notify_all();
}

void waitGroup::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  zero_.wait(lock, [this] { return count_ <= 0; });
}

bool waitGroup::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return zero_.wait_for(lock, limit, [this] { return count_ <= 0; });
}

walkPool::walkPool(int workers) {
  threads_.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
}

walkPool::~walkPool() { close(); }

void walkPool::add(waitGroup& wg, job j) {
  wg.add();
  try {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(queued{&wg, std::move(j)});
  } catch (...) {
    // Never queued, so never to be waited for: a count left behind would
    // hold the walk's wait forever.
    wg.done();
    throw;
  }
  cond_.notify_one();
}

void walkPool::work() {
  for (;;) {
    waitGroup* wg;
    job next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cond_.wait(lock, [this] { return !jobs_.empty() || closed_; });
      if (jobs_.empty()) return;
      wg = jobs_.back().wg;
      next = std::move(jobs_.back().run);
      jobs_.pop_back();
    }
    // A job that throws ends alone; its group keeps the error.
    if (error err = runCaught(next)) wg->fail(std::move(err));
    // Done before the job's captures go, as a job may hold the last
    // reference to what owns its group.
    wg->done();
  }
}

void walkPool::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cond_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

walkPool& sharedWalkPool() {
  // The pool with the process that started it: a forked child has none of
  // its threads, and its lock may have been held at the fork.
  struct owned {
    walkPool* pool;
    pid_t pid;
  };
  static std::atomic<owned*> current{nullptr};
  const pid_t me = platform::processId();
  owned* now = current.load(std::memory_order_acquire);
  if (now != nullptr && now->pid == me) return *now->pool;
  // Never deleted: a walk may still hold it when the process exits, and a
  // parent's pool in a child has no threads to join.
  auto* mine = new owned{new walkPool(kWalkWorkers), me};
  if (current.compare_exchange_strong(now, mine, std::memory_order_acq_rel)) return *mine->pool;
  // Another thread of this process started one first.
  delete mine->pool;
  delete mine;
  return *now->pool;
}

}  // namespace tarn
