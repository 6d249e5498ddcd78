#include "runtime/task_group.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace tarn {

error runCaught(const std::function<void()>& fn) noexcept {
  try {
    fn();
    return {};
  } catch (const std::exception& e) {
    return error(*e.what() != '\0' ? e.what() : "unexpected failure");
  } catch (...) {
    return error("unexpected failure");
  }
}

taskGroup::~taskGroup() { (void)wait(); }

void taskGroup::start(std::function<void()> task) { (void)launch(task, /*orHere=*/true); }

bool taskGroup::tryStart(std::function<void()> task) { return launch(task, /*orHere=*/false); }

bool taskGroup::launch(std::function<void()>& task, bool orHere) {
  size_t index;
  {
    std::lock_guard<std::mutex> lock(mu_);
    index = started_++;
    running_++;
  }
  try {
    // A copy goes to the thread, so the task is still here when none starts.
    std::thread([this, index, mine = task]() mutable { finish(index, mine); }).detach();
    return true;
  } catch (const std::exception&) {
    // No thread, or no memory for the copy.
  }
  if (orHere) {
    finish(index, task);
    return true;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ == index + 1) started_--;  // so the next task takes this index
  running_--;
  ended_.notify_all();
  return false;
}

void taskGroup::finish(size_t index, std::function<void()>& task) noexcept {
  error err = runCaught(task);
  // What the task holds goes before the group hears of the end: the waiter
  // may free what those captures point into.
  task = nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  if (err) {
    try {
      failures_.push_back({index, std::move(err)});
    } catch (const std::exception&) {
      // No memory even for the record: the task has still ended.
    }
  }
  running_--;
  // Under the lock: once the waiter sees zero the group may be gone, and
  // this thread touches nothing of it after unlocking.
  ended_.notify_all();
}

std::vector<taskFailure> taskGroup::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  ended_.wait(lock, [this] { return running_ == 0; });
  std::vector<taskFailure> out = std::move(failures_);
  failures_.clear();
  std::sort(out.begin(), out.end(), [](const taskFailure& a, const taskFailure& b) { return a.task < b.task; });
  return out;
}

taskGroup& backgroundTasks() {
  static taskGroup* const group = new taskGroup;
  return *group;
}

std::vector<taskFailure> runTogether(const std::vector<std::function<void()>>& jobs) {
  taskGroup group;
  for (const auto& job : jobs) group.start(job);
  return group.wait();
}

}  // namespace tarn
