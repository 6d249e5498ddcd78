#pragma once

// The state of one whole-Mac storage scan and its phases. Lives for one
// ScanStorage call only; every phase of the scan is a method here.
//
// Threads: the calling thread runs the disk and Spotlight phases, the
// leftovers step and the finishing work; three phase threads run the home
// walk, the apps scan and the System Data breakdown at once; a ticker thread
// hands progress over every 250 ms, and the delivery thread of `deliveries`
// calls the listener, outside every lock of the scan; all folder reading
// runs on the eight workers of `pool`. Locks: `mu` is taken before
// currentMu_ and the pump's own lock; `accMu` stands alone.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/config.h"
#include "runtime/progress_pump.h"
#include "runtime/step_failure.h"
#include "runtime/walk_pool.h"
#include "platform/dir_reader.h"
#include "storage/categories.h"
#include "storage/inode_set.h"
#include "storage/records.h"
#include "storage/storage_options.h"

namespace tarn {

using storageNotify = std::function<void(const StorageProgress&)>;

// The six step labels in order: "Disk", "Spotlight", "Your home folder",
// "Applications", "System Data", "Leftovers".
extern const std::vector<std::string> storageSteps;

// How many of the largest folders the record lists.
inline constexpr size_t kTopFolders = 80;

// The path made absolute against the working folder (cleaned); absolute
// paths come back cleaned. Paths handed to outside tools go through here so
// that a name starting with "-" can never read as an option.
std::string absolutePath(std::string_view path);

// The Full Disk Access probe of macOS: the entries of ~/Library/Safari, else
// of ~/Library/Mail, can be read.
bool fullDiskAccessProbe(const std::string& home);

// The purgeable estimate from the query's answer: two numbers, the capacity
// for important use and the available capacity; 0 unless exactly two.
int64_t purgeableFromOutput(std::string_view out);

// What the System Data phase gives: the breakdown and category credits for
// system folders outside the home folder.
struct systemPhase {
  SystemData data;
  std::map<std::string, int64_t> credits;  // category id -> bytes
};

struct storageScan {
  Config cfg;
  std::string home;  // cleaned
  std::vector<std::string> appRoots;
  std::vector<std::string> sysApps;
  std::string root;  // prefix for system paths; empty by default
  int64_t largeMin = kDefaultLargeMin;
  bool useSpotlight = true;  // mdfind and mdls may run
  bool useDiskTools = true;  // the purgeable query, diskutil and tmutil may run
  bool fda = false;  // set by the disk phase, before any walk starts
  std::chrono::steady_clock::time_point deadline;
  // Delivers progress to the listener; null when there is none.
  std::unique_ptr<progressPump<StorageProgress>> deliveries;

  std::mutex mu;  // guards prog, failed and large; held while a copy is handed over
  StorageProgress prog;
  std::vector<StepFailure> failed;  // in the order they failed
  std::map<std::string, LargeFile> large;

  std::atomic<int64_t> files{0};
  std::atomic<int64_t> bytes{0};
  std::atomic<bool> partial{false};

  std::mutex accMu;  // guards folders, cats, libSystem, appNames, appExec, homeCredits, homeCats
  std::unordered_map<std::string, Folder> folders;
  std::map<std::string, int64_t> cats;       // category id -> bytes
  std::map<std::string, int64_t> libSystem;  // Library child -> System Data bytes
  std::map<std::string, std::vector<std::string>> appNames;
  std::map<std::string, std::string> appExec;
  // What the home walk credits while it runs: the folders at depths 1 to 3
  // it read (at a stable address each, so that the folders below add to
  // them without looking them up) and the category totals; moved into
  // `folders` and `cats` when the walk ends.
  std::deque<Folder> homeCredits;
  std::array<int64_t, kCategoryCount> homeCats{};

  inodeSet seenInode;
  std::unique_ptr<walkPool> pool;
  std::set<std::string, std::less<>> repoRoots;
  std::vector<std::string> trashFolders;  // homeTrashFolders(home): their files count as "other"

  // The folder the home walk is in, relative to the home folder.
  void setCurrent(std::string_view rel);
  std::string current() const;

  // Progress: `emit` hands a copy to the deliveries (nothing without a
  // listener), `keep` when it must reach the listener even if newer copies
  // follow at once; `stepDone` records a finished step, then emits a kept
  // copy. Any thread; neither waits for the listener.
  void emit(bool keep = false);
  void stepDone(std::string_view label);
  // Names the step as failed (the progress from the next emit on, and the
  // result's Failed), with the error's message; a step's further failures
  // add their messages to the same entry.
  void stepFailed(std::string_view label, const error& err);
  // stepFailed for the step the calling thread runs (none outside ScanStorage).
  void stepFailedHere(const error& err);
  // The steps that failed, in step order.
  std::vector<StepFailure> failedSteps();

  // The disk phase: volume totals, purgeable space, Full Disk Access.
  void disk(Storage& st);
  int64_t purgeableBytes(const std::string& home);
  // Access is granted where the system guards no private folders; else the
  // probe says.
  bool hasFullDiskAccess(const std::string& home);

  // Whether folder reading must stop; sets `partial` when so.
  bool pastDeadline();

  // The home walk: categories, folder credits, Library totals, large files.
  void walkHome();
  // Allocated bytes per path, in order, each tree read on the pool.
  std::vector<int64_t> measureTrees(const std::vector<std::string>& paths);
  int64_t measureTree(const std::string& path);

  // Large files: the Spotlight phase, one candidate, the final list.
  void spotlight();
  // Examines one file and keeps it when it is large and not excluded: the
  // file at `path`, or when `folder` is given the entry `name` of that open
  // folder (whose full path is `path`), so that no path is too long.
  void considerLarge(const std::string& path, int folder = platform::kCwd, const std::string& name = "");
  std::vector<LargeFile> finishLarge();

  // The apps phase: the bundles of appRoots and sysApps (and one folder
  // level below each), described by at most eight workers, measured on the
  // pool, with last use and running state; largest first, Support still 0.
  // Runs on its phase thread.
  std::vector<App> scanApps();
  // Fills BundleID, Name and, for some bundles, System, Bytes (-1 for a
  // linked bundle, not to be measured), AppStore and Installer; records the
  // bundle's support names and executable under accMu. Any thread.
  void describeApp(App& app);
  // When the bundle's executable was last opened, judged by its access
  // time; the zero time when unknown. Takes accMu.
  timestamp launchedAt(const std::string& bundle);

  // Support data in the user's Library: an app's candidate paths, one
  // path's size (the walk's credit where it has one), and every app's
  // Support, each byte counted for one candidate only. Called after the
  // parallel phases, on the calling thread: folders and appNames are read
  // without accMu.
  std::vector<std::string> supportPaths(std::string_view bundleID, const std::vector<std::string>& names) const;
  int64_t sizeFromWalk(const std::string& path);
  void appSupport(std::vector<App>& apps);

  // What deleted apps left in the Library, largest first; sets every app's
  // Support first. Calling thread, after the parallel phases.
  std::vector<AppLeftover> findLeftovers(std::vector<App>& apps);

  // The System Data phase: volumes, snapshots, the per-user temporary and
  // cache folders and the system folders outside the home folder, with the
  // category credits of those folders. Runs on its phase thread.
  systemPhase systemParts();
  // The folders getconf names for the user's temporary files and caches
  // (none when `root` is set).
  std::vector<std::string> perUserFolders() const;
  // Time Machine's local snapshots; none without the disk tools.
  std::vector<Snapshot> localSnapshots() const;
  // The System Data parts the home walk found in the user's Library, and
  // the purgeable space; then every part, largest first. Calling thread,
  // after the parallel phases.
  void systemItemsFromHome(SystemData& data, int64_t purgeable);

  // The largest credited folders, biggest first, ties by path.
  std::vector<Folder> topFolders(size_t n);
  // Category totals and the System Data figures.
  void assemble(Storage& st, SystemData data, const std::map<std::string, int64_t>& credits);

  // A system path below `root` (the path itself when root is empty).
  std::string sys(std::string_view path) const;

 private:
  struct visit;
  struct folderFiles;
  void walkHomeDir(waitGroup& wg, visit v, platform::volumeId volume);
  // Stats and credits the regular files among entries [from, to) of a
  // folder the home walk read. Any worker.
  void creditFiles(const folderFiles& files, size_t from, size_t to);
  // One folder of a measured tree: `name` in the open folder `parent`, or
  // a path when `parent` is null (the top of the tree).
  void measureDir(waitGroup& wg, std::shared_ptr<platform::uniqueFd> parent, std::string name, platform::volumeId volume,
                  std::atomic<int64_t>* total);

  mutable std::mutex currentMu_;
  std::string current_;  // guarded by currentMu_
};

// Builds the state from the configuration and the options; starts the
// pool's workers. The deadline is now plus the options' budget.
std::unique_ptr<storageScan> newStorageScan(const Config& cfg, const storageOptions& opts, storageNotify notify);

}  // namespace tarn
