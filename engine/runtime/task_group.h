#pragma once

// The one way the engine runs work at the same time (besides the walk
// pool's folder jobs): a group of tasks, each on a thread of its own,
// that whoever started them waits for. A task that throws fails alone: the
// group catches the exception at the task's edge and keeps it as that
// task's error, with its message, for the waiter to report. When no thread
// can be had the task runs on the starting thread instead (start), or is
// refused (tryStart), so the work is never lost without a word.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarn {

// Runs `fn` and returns what it threw as an error ("" when it returned):
// the exception's own message, or a fixed text for one that is not a
// std::exception. The one place an exception becomes a value.
error runCaught(const std::function<void()>& fn) noexcept;

// The error of a task, with the order in which it was started (from 0).
struct taskFailure {
  size_t task = 0;
  error err;
};

class taskGroup {
 public:
  taskGroup() = default;
  // Waits for every task still running: none outlives what it borrows.
  ~taskGroup();
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;

  // Runs `task` on a new thread, or on this one when no thread can be
  // started. Any thread may call it.
  void start(std::function<void()> task);
  // Runs `task` on a new thread and returns true; false, running nothing,
  // when no thread can be started. Any thread may call it.
  bool tryStart(std::function<void()> task);

  // Returns once every task started so far has ended, with the failures
  // of those not returned by an earlier wait, in the order the tasks were
  // started. Any thread may call it.
  std::vector<taskFailure> wait();

 private:
  bool launch(std::function<void()>& task, bool orHere);
  // Runs the task, drops it and records how it ended; the last thing a
  // task's thread does.
  void finish(size_t index, std::function<void()>& task) noexcept;

  std::mutex mu_;
  std::condition_variable ended_;
  size_t started_ = 0;                 // guarded by mu_
  int running_ = 0;                    // guarded by mu_
  std::vector<taskFailure> failures_;  // guarded by mu_
};

// The group of tasks nobody waits for: waits on the kernel that may never
// end (a child stuck on a hung volume, the signal waiter). Never
// destroyed, so the process can end while they wait.
taskGroup& backgroundTasks();

// Runs every job at the same time, each as a task of one group, and
// returns once all have ended, with their failures.
std::vector<taskFailure> runTogether(const std::vector<std::function<void()>>& jobs);

}  // namespace tarn
