#include "runtime/interrupt.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "runtime/task_group.h"
#include "platform/procs.h"
#include "platform/signals.h"

namespace tarn {

namespace {

struct registry {
  std::mutex mu;
  bool ending = false;                          // guarded by mu
  std::vector<pid_t> children;                  // guarded by mu
  std::vector<std::function<void()>*> cleanups;  // guarded by mu
};

// Never destroyed: the signal thread may use it while main returns.
registry& reg() {
  static registry* r = new registry;
  return *r;
}

[[noreturn]] void endProcess(int sig) {
  registry& r = reg();
  // Kept locked: nothing starts or unregisters from here on.
  r.mu.lock();
  r.ending = true;
  for (pid_t child : r.children) platform::killProcessGroup(child);
  for (auto* cleanup : r.cleanups) (*cleanup)();
  platform::exitNow(128 + sig);
}

}  // namespace

void handleInterrupts() {
  if (platform::blockEndSignals() != 0) return;
  const bool waiting = backgroundTasks().tryStart([] { endProcess(platform::waitEndSignal()); });
  // No thread to wait on: the signals act as they would have by default.
  if (!waiting) platform::unblockEndSignals();
}

int startChild(const std::function<int(pid_t*)>& spawn, pid_t* pid) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.ending) return EINTR;
  // Recorded in the same turn as it starts, so no child slips between the
  // start and a kill.
  const int err = spawn(pid);
  if (err == 0) r.children.push_back(*pid);
  return err;
}

void childEnded(pid_t pid) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mu);
  r.children.erase(std::remove(r.children.begin(), r.children.end(), pid), r.children.end());
}

interruptCleanup::interruptCleanup(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mu);
  r.cleanups.push_back(&cleanup_);
}

interruptCleanup::~interruptCleanup() {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mu);
  r.cleanups.erase(std::remove(r.cleanups.begin(), r.cleanups.end(), &cleanup_), r.cleanups.end());
}

}  // namespace tarn
