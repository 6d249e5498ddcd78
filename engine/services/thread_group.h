#pragma once

// Jobs on threads of their own, counted so that whoever started them can
// wait until all have ended: the dashboard server's background scans and
// follow-ups.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarn {

class threadGroup {
 public:
  // Runs a copy of `job` on a new thread and returns true; false, running
  // nothing, when no thread can be started. An exception that escapes the
  // job ends only its thread. Any thread may call it.
  bool start(const std::function<void()>& job);
  // Returns once every job started so far has ended.
  void wait();

 private:
  void ended();

  std::mutex mu_;
  std::condition_variable changed_;
  int running_ = 0;  // guarded by mu_
};

}  // namespace tarn
