/*
 * Keeps a count of running jobs under `mu_`, and wait blocks until that count is back to zero.
 */
#include "services/thread_group.h"

#include <system_error>
#include <thread>

namespace tarn {

bool threadGroup::start(const std::function<void()>& job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_++;
  }
  try {
    std::thread([this, job] {
      try {
        job();
      } catch (...) {
      }
      ended();
    }).detach();
  } catch (const std::system_error&) {
    // The count was raised before the thread existed, so it must be undone here.
    ended();
    return false;
  }
  return true;
}

void threadGroup::ended() {
  std::lock_guard<std::mutex> lock(mu_);
  running_--;
  changed_.notify_all();
}

void threadGroup::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tarn
