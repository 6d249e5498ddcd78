/*
 * Starts the threads of one call, returning false instead of throwing when a thread cannot start,
 * and stops and joins them all.
 */
#include "core/worker_threads.h"

#include <utility>

namespace tarn {

bool workerThreads::start(std::function<void()> work) noexcept {
  try {
    threads_.emplace_back(std::move(work));
    return true;
  } catch (...) {
    return false;
  }
}

void workerThreads::joinAll() {
  // Set before joining, so work that watches the flag can return and the joins below end.
  if (stop_ != nullptr) stop_->store(true);
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace tarn
