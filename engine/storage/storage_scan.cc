#include "storage/storage_scan.h"

#include <condition_variable>
#include <thread>

#include "base/numbers.h"
#include "base/paths.h"
#include "base/term.h"
#include "base/timestamp.h"
#include "runtime/run.h"
#include "runtime/version.h"
#include "runtime/state.h"
#include "platform/fs.h"
#include "storage/large_kinds.h"
#include "storage/storage.h"
#include "storage/strings.h"
#include "storage/trash_folders.h"

namespace tarn {

const std::vector<std::string> storageSteps = {"Disk",         "Spotlight",   "Your home folder",
                                               "Applications", "System Data", "Leftovers"};

namespace {

constexpr std::chrono::milliseconds kTickerPeriod{250};

// Runs one phase on a thread of its own. A phase that throws (out of
// memory, a library failure) ends with what it had; the scan goes on.
template <class F>
void guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

// Hands progress over every 250 ms on a thread of its own until stopped.
class progressTicker {
 public:
  explicit progressTicker(storageScan& s) : thread_([this, &s] { loop(s); }) {}
  ~progressTicker() { stop(); }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop(storageScan& s) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, kTickerPeriod, [this] { return stopping_; })) {
      lock.unlock();
      guarded([&] { s.emit(); });
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace

std::string absolutePath(std::string_view path) {
  if (isAbsPath(path)) return cleanPath(path);
  std::string cwd;
  if (platform::workingFolderPath(&cwd) != 0) return joinPath("/", path);
  return joinPath(cwd, path);
}

std::unique_ptr<storageScan> newStorageScan(const Config& cfg, const storageOptions& opts, storageNotify notify) {
  auto s = std::make_unique<storageScan>();
  s->cfg = cfg;
  if (notify) s->deliveries = std::make_unique<progressPump<StorageProgress>>(std::move(notify));
  s->home = cleanPath(opts.home);
  s->appRoots = opts.appRoots;
  s->sysApps = opts.sysApps;
  s->root = opts.root;
  s->largeMin = opts.largeMin;
  s->useSpotlight = opts.spotlight;
  s->useDiskTools = opts.diskTools;
  s->pool = std::make_unique<walkPool>(kWalkWorkers);

  const duration budget = opts.budget.count() > 0 ? opts.budget : duration(kStorageBudget);
  // A budget of centuries would overflow the clock: such a scan has no deadline.
  const auto now = std::chrono::steady_clock::now();
  s->deadline = budget < std::chrono::steady_clock::time_point::max() - now
                    ? now + budget
                    : std::chrono::steady_clock::time_point::max();

  for (const std::string& r : cfg.RepoRoots) s->repoRoots.insert(cleanPath(r));
  s->trashFolders = homeTrashFolders(s->home);
  s->prog.Started = timestamp::now();
  s->prog.Steps = storageSteps;
  return s;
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
  std::unique_ptr<storageScan> s = newStorageScan(cfg, opts, notify);
  Storage st;
  st.Version = kVersion;
  s->emit(/*keep=*/true);

  progressTicker ticker(*s);
  s->disk(st);
  s->stepDone("Disk");
  s->spotlight();
  s->stepDone("Spotlight");

  std::vector<App> apps;
  systemPhase sys;
  {
    std::thread homeThread([&] {
      guarded([&] { s->walkHome(); });
      guarded([&] { s->stepDone("Your home folder"); });
    });
    std::thread appsThread([&] {
      guarded([&] { apps = s->scanApps(); });
      guarded([&] { s->stepDone("Applications"); });
    });
    std::thread systemThread([&] {
      guarded([&] { sys = s->systemParts(); });
      guarded([&] { s->stepDone("System Data"); });
    });
    homeThread.join();
    appsThread.join();
    systemThread.join();
  }

  std::vector<AppLeftover> leftovers = s->findLeftovers(apps);
  s->systemItemsFromHome(sys.data, st.Purgeable);
  s->stepDone("Leftovers");

  s->pool->close();
  ticker.stop();
  // Every delivery ends before the result is returned: a listener never
  // sees progress after the scan is over.
  if (s->deliveries) s->deliveries->close();

  st.Apps = std::move(apps);
  st.Leftovers = std::move(leftovers);
  st.FullDiskAccess = s->fda;
  st.LargeFiles = s->finishLarge();
  st.Folders = s->topFolders(kTopFolders);
  s->assemble(st, std::move(sys.data), sys.credits);
  st.Partial = s->partial.load();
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
