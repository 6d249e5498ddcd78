#pragma once

// The dashboard server's state: the reclaim report and storage result it
// serves, the scan and the free in progress, and the locks that allow one
// reclaim scan and one free at a time. One record per running `tarn ui`,
// shared by every request thread and every background thread.
//
// Locks, in the order they are taken: freeMu before scanMu before mu,
// configMu before mu, storageMu before storageWriteMu before mu, and
// trashMu before storageWriteMu. mu is a leaf: it is held only to read or replace
// fields and to encode a reply, never while a scan, a free or a command
// runs. Both scans' listeners store their progress in a latest-value slot
// (runtime/progress_pump.h) without taking mu, so no scan lock is ever held
// while mu is waited for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/config.h"
#include "core/freeing.h"
#include "runtime/progress_pump.h"
#include "core/report.h"
#include "core/scanner.h"
#include "runtime/task_group.h"
#include "platform/fs.h"
#include "services/published_scan.h"
#include "services/reveal.h"
#include "services/storage_paths.h"
#include "services/thumbs.h"
#include "services/trash.h"
#include "storage/records.h"
#include "storage/storage_scan.h"

namespace tarn {

// The progress of one running free, served by /api/scan as `freeing`.
struct freeProgress {
  std::vector<std::string> IDs;   // the chosen items in plan order; null when none
  std::string Current;            // the item running now; "" before the first and after the last
  std::vector<std::string> Done;  // the items that ended, in the order they ran; [] at first
};
void writeJSON(jsonWriter& w, const freeProgress& v);

// What the server runs, as values, so tests can hold a scan or a free on a
// latch or stand in for the disk.
struct uiEngine {
  // The settings, read again whenever config.json changed.
  std::function<Config()> config;
  std::function<Report(const Config&, const progressListener&)> scan;
  std::function<std::vector<Result>(const Report&, const picker&, const startCallback&)> free;
  // Free bytes and capacity of the volume holding the home folder.
  std::function<platform::volumeSpace()> space;
  // How long after a free the follow-up scan is asked for.
  std::chrono::milliseconds followUp{1500};
  // The whole-Mac storage scan; it writes storage.json itself before it
  // returns.
  std::function<Storage(const Config&, const storageNotify&)> storageScan;
  // Moving paths to the Trash and showing a path in the file manager.
  trashRunner trash;
  revealRunner reveal;
};
// The settings of `config` (which must outlive the engine), the reclaim
// scan, Freeing, the home folder's volume and the storage scan; every scan
// runs with the options given here, which the command that starts the
// server makes once from its run context.
uiEngine realEngine(const configSource& config, const scanOptions& reclaim, const storageOptions& storage);

// A lock that one thread may take and another release, as a scan lock must
// be: a request takes it and the background scan it starts releases it.
class handoffLock {
 public:
  bool tryLock();
  void lock();
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  bool held_ = false;  // guarded by mu_
};

class uiServer {
 public:
  uiServer(std::string token, int64_t port, std::string page, uiEngine engine);
  // Waits for every background thread to end; a follow-up that still waits
  // to ask for its scan gives up at once.
  ~uiServer();
  uiServer(const uiServer&) = delete;
  uiServer& operator=(const uiServer&) = delete;

  // Set before serving, read-only afterwards.
  const std::string token;  // the per-run token the guard compares
  const int64_t port;       // the port listened on
  const std::string page;   // the filled page served at "/"
  const uiEngine engine;

  std::mutex mu;
  // The reclaim scan the API serves; only its report's Floor (config route)
  // and Setup (setup route) change after it is published, both under mu. A
  // free keeps its own reference, so a scan that replaces it does not
  // disturb the free.
  publishedScan<Report, ScanProgress> reclaim;        // guarded by mu, but its progress
  std::shared_ptr<freeProgress> freeing;             // guarded by mu, fields too

  // The storage scan the API serves; a published result is never changed,
  // forget publishes a pruned copy.
  publishedScan<const Storage, StorageProgress> storage;  // guarded by mu, but its progress
  pathSet storageKnown;                                // guarded by mu: storagePaths(storage.result)
  pathSet trashed;                                     // guarded by mu: every path forgotten in this run; only grows

  handoffLock scanMu;    // held for a whole reclaim scan, and by a free from its freshness check to its last item
  std::mutex freeMu;     // one free at a time; never waited for
  std::mutex configMu;   // the config route's load, save and floor update, so the file and the report agree
  handoffLock storageMu;       // held from the start of a storage scan until its result is written
  std::mutex trashMu;          // one move to the Trash at a time; never waited for
  std::mutex storageWriteMu;   // one storage.json write at a time, always of the result published then

  thumbCache thumbs;  // its own lock

  // Starts a reclaim scan in the background unless a scan or a free holds
  // scanMu; true when it started one.
  bool refresh();
  // Runs one reclaim scan on the calling thread, publishes and returns its
  // report. The caller holds scanMu.
  std::shared_ptr<Report> scanLocked();

  // Runs `job` on a thread of its own that the destructor waits for; false,
  // running nothing, when no thread can be started.
  bool background(const std::function<void()>& job);
  // Sleeps for `d`, or less when the server is going away; false then.
  bool pause(std::chrono::milliseconds d);

 private:
  taskGroup threads_;
  std::mutex stopMu_;
  std::condition_variable stopped_;
  bool stopping_ = false;  // guarded by stopMu_
};

}  // namespace tarn
