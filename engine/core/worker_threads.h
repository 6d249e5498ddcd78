#pragma once

// A few threads that work for one call and are always joined before the
// call returns, also when it leaves by an exception. The work itself must
// not throw (catch inside it).

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace tarn {

class workerThreads {
 public:
  // `stop` (may be null) is set before the threads are joined, so that work
  // that watches it can end early.
  explicit workerThreads(std::atomic<bool>* stop = nullptr) : stop_(stop) {}
  ~workerThreads() { joinAll(); }
  workerThreads(const workerThreads&) = delete;
  workerThreads& operator=(const workerThreads&) = delete;

  // Starts one more thread running `work`; false when the system has none
  // to give (the caller then does the work itself).
  bool start(std::function<void()> work) noexcept;
  bool none() const { return threads_.empty(); }
  // Sets `stop` and waits for every thread.
  void joinAll();

 private:
  std::atomic<bool>* stop_;
  std::vector<std::thread> threads_;
};

}  // namespace tarn
