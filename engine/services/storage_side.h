#pragma once

// The storage side of the dashboard server: the last whole-Mac storage
// result it serves, the background scan that replaces it, the live progress
// for polling, the paths forgotten because they went to the Trash, and the
// list of paths the file routes accept.
//
// Threads: request threads call everything here; the scan runs on one
// thread of its own. Locks, in the order they may be taken: `trashMu`
// (held by one move to the Trash from start to reply), the scan's own
// progress lock (the callback takes `mu_`), `writeMu_` (one storage.json
// write at a time), `threadMu_` (the scan thread's handle), then `mu_`, a leaf held only for short sections: it is
// never held while a scan runs, a program is waited for or a file is
// written. A published result is never changed: every change publishes a
// new one, so a reader may keep the one it took under `mu_`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "services/storage_paths.h"
#include "storage/records.h"
#include "storage/storage.h"
#include "storage/storage_scan.h"

namespace tarn {

// Runs one whole storage scan with the progress callback and returns its
// result; ScanStorage in the server, a fake in tests.
using storageScanFn = std::function<Storage(const Config&, const storageNotify&)>;

class storageSide {
 public:
  explicit storageSide(storageScanFn scan = ScanStorage);
  // Waits for a running scan to end.
  ~storageSide();
  storageSide(const storageSide&) = delete;
  storageSide& operator=(const storageSide&) = delete;

  // At start: the result in storage.json, when it can be read and decoded
  // (its age is not looked at), held as not from this run.
  void load();

  // Starts a background scan unless one is running; true when it started
  // one. The scan's result is published with every path forgotten meanwhile
  // that is gone pruned from it, then written to storage.json.
  bool refresh();

  // Waits until a running scan has ended and written its result.
  void wait();

  // Whether a GET of the whole result should start a scan: no result, one
  // not from this run, or one finished more than an hour ago.
  bool needsScan(const timestamp& now) const;

  // The compact JSON replies of GET /api/storage and GET /api/storage/scan,
  // encoded under the lock from what is held at that moment; `free` and
  // `capacity` are the home volume's, read by the caller beforehand.
  std::string storageReply(int64_t free, int64_t capacity, double floorGB) const;
  std::string scanReply(int64_t free, int64_t capacity) const;

  // Drops the paths from the held result and remembers them, so that a scan
  // running meanwhile cannot bring back those that are gone; rewrites
  // storage.json when a result is held. Nothing at all for an empty list.
  void forget(const std::vector<std::string>& paths);

  // Whether the path is one the held result lists (never the empty path).
  bool listed(std::string_view path) const;

  // The held result; may be null.
  std::shared_ptr<const Storage> held() const;

  // One move to the Trash at a time: taken with try_lock by the trash
  // route, before anything else here.
  std::mutex trashMu;

 private:
  void scanTask();
  void publishScan(Storage result);
  // Writes the result published at the moment of writing, one write at a
  // time, so the file always ends up matching the last one published.
  void save();

  const storageScanFn scan_;
  // Set from the moment a scan is started until its result is written;
  // released by the scan's thread, which a mutex may not be.
  std::atomic<bool> scanBusy_{false};
  std::mutex threadMu_;
  std::thread scanThread_;  // guarded by threadMu_
  std::mutex writeMu_;

  mutable std::mutex mu_;
  std::shared_ptr<const Storage> storage_;                 // guarded by mu_
  bool live_ = false;                                      // guarded by mu_
  int64_t gen_ = 0;                                        // guarded by mu_
  bool scanning_ = false;                                  // guarded by mu_
  std::shared_ptr<const StorageProgress> progress_;        // guarded by mu_
  pathSet known_;                                          // guarded by mu_
  pathSet trashed_;                                        // guarded by mu_; only grows
};

// The requested paths that are gone (an lstat fails for any reason), in
// request order, repeats kept.
std::vector<std::string> gonePaths(const std::vector<std::string>& paths);

}  // namespace tarn
