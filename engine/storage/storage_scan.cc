#include "storage/storage_scan.h"

#include <condition_variable>

#include "base/numbers.h"
#include "base/paths.h"
#include "base/term.h"
#include "base/timestamp.h"
#include "runtime/run.h"
#include "runtime/version.h"
#include "runtime/state.h"
#include "platform/fs.h"
#include "runtime/task_group.h"
#include "storage/large_kinds.h"
#include "storage/storage.h"
#include "storage/strings.h"
#include "storage/trash_folders.h"

namespace tarn {

const std::vector<std::string> storageSteps = {"Disk",         "Spotlight",   "Your home folder",
                                               "Applications", "System Data", "Leftovers"};

namespace {

constexpr std::chrono::milliseconds kTickerPeriod{250};

// The step the calling thread runs: each runs on a thread of its own, and
// the walks it waits for report to it (stepFailedHere).
thread_local std::string_view stepOfThisThread;

// Runs one step and records it done. A step that throws (out of memory, a
// library failure) ends with what it had and is named as failed; the scan
// goes on.
void runStep(storageScan& scan, std::string_view label, const std::function<void()>& step) {
  stepOfThisThread = label;
  if (error err = runCaught(step)) scan.stepFailed(label, err);
  stepOfThisThread = {};
  scan.stepDone(label);
}

// Hands progress over every 250 ms on a thread of its own until stopped.
class progressTicker {
 public:
  explicit progressTicker(storageScan& scan) { (void)ticks_.tryStart([this, &scan] { loop(scan); }); }
  ~progressTicker() { stop(); }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    (void)ticks_.wait();  // the loop catches what a tick throws
  }

 private:
  void loop(storageScan& scan) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, kTickerPeriod, [this] { return stopping_; })) {
      lock.unlock();
      // A tick that cannot be handed over (out of memory) is only late: the
      // next one carries the same and newer.
      (void)runCaught([&] { scan.emit(); });
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  taskGroup ticks_;        // last: it ends before what the loop uses goes
};

}  // namespace

std::string absolutePath(std::string_view path) {
  if (isAbsPath(path)) return cleanPath(path);
  std::string cwd;
  if (platform::workingFolderPath(&cwd) != 0) return joinPath("/", path);
  return joinPath(cwd, path);
}

std::unique_ptr<storageScan> newStorageScan(const Config& cfg, const storageOptions& opts, storageNotify notify) {
  auto scan = std::make_unique<storageScan>();
  scan->cfg = cfg;
  if (notify) scan->deliveries = std::make_unique<progressPump<StorageProgress>>(std::move(notify));
  scan->home = cleanPath(opts.home);
  scan->appRoots = opts.appRoots;
  scan->sysApps = opts.sysApps;
  scan->root = opts.root;
  scan->largeMin = opts.largeMin;
  scan->useSpotlight = opts.spotlight;
  scan->useDiskTools = opts.diskTools;
  scan->pool = std::make_unique<walkPool>(kWalkWorkers);

  const duration budget = opts.budget.count() > 0 ? opts.budget : duration(kStorageBudget);
  // A budget of centuries would overflow the clock: such a scan has no deadline.
  const auto now = std::chrono::steady_clock::now();
  scan->deadline = budget < std::chrono::steady_clock::time_point::max() - now
                    ? now + budget
                    : std::chrono::steady_clock::time_point::max();

  for (const std::string& r : cfg.RepoRoots) scan->repoRoots.insert(cleanPath(r));
  scan->trashFolders = homeTrashFolders(scan->home);
  scan->prog.Started = timestamp::now();
  scan->prog.Steps = storageSteps;
  return scan;
}

void storageScan::setCurrent(std::string_view rel) {
  std::lock_guard<std::mutex> lock(currentMu_);
  current_.assign(rel);
}

std::string storageScan::current() const {
  std::lock_guard<std::mutex> lock(currentMu_);
  return current_;
}

void storageScan::emit(bool keep) {
  if (!deliveries) return;
  // Copies are handed over under the lock, so they leave in the order taken.
  std::lock_guard<std::mutex> lock(mu);
  StorageProgress p = prog;
  p.Files = files.load();
  p.Bytes = bytes.load();
  p.Current = current();
  deliveries->offer(std::move(p), keep);
}

void storageScan::stepFailed(std::string_view label, const error& err) {
  std::lock_guard<std::mutex> lock(mu);
  for (StepFailure& known : failed) {
    if (known.Step == label) {
      known.Err += "; " + err.message();
      return;
    }
  }
  failed.push_back({std::string(label), err.message()});
  prog.Failed.emplace_back(label);
}

void storageScan::stepFailedHere(const error& err) {
  if (!stepOfThisThread.empty()) stepFailed(stepOfThisThread, err);
}

std::vector<StepFailure> storageScan::failedSteps() {
  std::lock_guard<std::mutex> lock(mu);
  std::vector<StepFailure> out;
  for (const std::string& step : storageSteps) {
    for (const StepFailure& f : failed) {
      if (f.Step == step) out.push_back(f);
    }
  }
  return out;
}

void storageScan::stepDone(std::string_view label) {
  {
    std::lock_guard<std::mutex> lock(mu);
    prog.Done.emplace_back(label);
  }
  emit(/*keep=*/true);
}

bool storageScan::pastDeadline() {
  if (std::chrono::steady_clock::now() <= deadline) return false;
  partial.store(true);
  return true;
}

std::string storageScan::sys(std::string_view path) const {
  if (root.empty()) return std::string(path);
  return joinPath(root, path);
}

Storage ScanStorage(const Config& cfg, const storageOptions& opts,
                    const std::function<void(const StorageProgress&)>& notify) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<storageScan> scan = newStorageScan(cfg, opts, notify);
  Storage st;
  st.Version = kVersion;
  scan->emit(/*keep=*/true);

  progressTicker ticker(*scan);
  runStep(*scan, "Disk", [&] { scan->disk(st); });
  runStep(*scan, "Spotlight", [&] { scan->spotlight(); });

  std::vector<App> apps;
  systemPhase sys;
  {
    taskGroup phases;
    phases.start([&] { runStep(*scan, "Your home folder", [&] { scan->walkHome(); }); });
    phases.start([&] { runStep(*scan, "Applications", [&] { apps = scan->scanApps(); }); });
    phases.start([&] { runStep(*scan, "System Data", [&] { sys = scan->systemParts(); }); });
    // What is left to fail is the progress call after a step: its failure
    // goes with the step.
    const std::string_view labels[] = {"Your home folder", "Applications", "System Data"};
    for (const taskFailure& f : phases.wait()) {
      (void)runCaught([&] { scan->stepFailed(labels[f.task], error("progress not shown: " + f.err.message())); });
    }
  }

  std::vector<AppLeftover> leftovers;
  runStep(*scan, "Leftovers", [&] {
    leftovers = scan->findLeftovers(apps);
    scan->systemItemsFromHome(sys.data, st.Purgeable);
  });

  scan->pool->close();
  ticker.stop();
  // Every delivery ends before the result is returned: a listener never
  // sees progress after the scan is over. A value the listener could not
  // take is progress only, and later ones replaced it: the result is whole.
  if (scan->deliveries) (void)scan->deliveries->close();

  st.Apps = std::move(apps);
  st.Leftovers = std::move(leftovers);
  st.FullDiskAccess = scan->fda;
  st.LargeFiles = scan->finishLarge();
  st.Folders = scan->topFolders(kTopFolders);
  scan->assemble(st, std::move(sys.data), sys.credits);
  st.Partial = scan->partial.load();
  st.Failed = scan->failedSteps();
  st.At = timestamp::now();
  st.Took = formatDuration(std::chrono::steady_clock::now() - started);

  (void)stateWriteJSON("storage.json", st);
  return st;
}

std::optional<Storage> stateReadStorage() {
  Storage st;
  if (!stateReadJSON("storage.json", st) || st.At.isZero()) return std::nullopt;
  return st;
}

}  // namespace tarn
