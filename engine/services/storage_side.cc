/*
 * Keeps the storage result the server shows and runs storage scans on a background thread, one at
 * a time. load reads the result saved in storage.json. refresh starts scanTask, which publishes
 * the scan's result and then saves it. forget drops gone paths from the held result and remembers
 * them, so publishScan drops them from later scans too. mu_ guards the result, known paths,
 * progress and flags. writeMu_ serializes file writes and threadMu_ guards the thread handle.
 * scanBusy_ lets only one scan start at a time.
 */
#include "services/storage_side.h"

#include <sys/stat.h>

#include <chrono>

#include "core/json.h"
#include "core/state.h"

namespace tarn {

namespace {

constexpr auto kStorageMaxAge = std::chrono::hours(1);

// Writes null when nothing is held, giving "progress":null before the first notify and
// "storage":null with no result.
template <class T>
void fieldOrNull(jsonWriter& w, std::string_view name, const std::shared_ptr<const T>& value) {
  w.key(name);
  if (value) {
    writeJSON(w, *value);
  } else {
    w.null();
  }
}

// This uses lstat, so a symlink whose target is missing still counts as present. Any lstat failure
// counts as gone.
bool lstatFails(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0;
}

}  // namespace

std::vector<std::string> gonePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> gone;
  for (const std::string& p : paths) {
    if (lstatFails(p)) gone.push_back(p);
  }
  return gone;
}

storageSide::storageSide(storageScanFn scan) : scan_(std::move(scan)) {}

// Joining here keeps scanTask, which captures this, from running past the object's life.
storageSide::~storageSide() { wait(); }

void storageSide::wait() {
  std::lock_guard<std::mutex> lock(threadMu_);
  if (scanThread_.joinable()) scanThread_.join();
}

void storageSide::load() {
  Storage st;
  // A missing or unreadable file leaves no result. A loaded result is not live, so needsScan is
  // true and replies mark it stale.
  if (!stateReadJSON("storage.json", st)) return;
  auto loaded = std::make_shared<const Storage>(std::move(st));
  std::lock_guard<std::mutex> lock(mu_);
  storage_ = loaded;
  known_ = storagePaths(loaded.get());
}

bool storageSide::refresh() {
  bool idle = false;
  // Only one caller can switch scanBusy_ from false to true, and every other caller gets false
  // while a scan runs.
  if (!scanBusy_.compare_exchange_strong(idle, true)) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    scanning_ = true;
    // These are set before the thread exists, so a reply written right after refresh returns
    // already shows scanning with no progress.
    progress_.reset();
  }
  std::lock_guard<std::mutex> lock(threadMu_);
  // The last scan has released scanBusy_ as its final step: this is quick.
  if (scanThread_.joinable()) scanThread_.join();
  // Assigning over a thread that is still joinable would end the program. The join above prevents
  // that.
  scanThread_ = std::thread([this] { scanTask(); });
  return true;
}

void storageSide::scanTask() {
  try {
    // The config is read again on each scan, so each scan uses the settings current when it
    // starts.
    const Config cfg = loadConfig();
    publishScan(scan_(cfg, [this](const StorageProgress& p) {
      // The scan goes on changing its own lists; replies encode this copy.
      auto copy = std::make_shared<const StorageProgress>(p);
      std::lock_guard<std::mutex> lock(mu_);
      progress_ = std::move(copy);
    }));
    save();
  } catch (...) {
    // Nothing is published; the server goes on with the result it held.
    std::lock_guard<std::mutex> lock(mu_);
    scanning_ = false;
    progress_.reset();
  }
  // scanBusy_ is released only after the save or the failure handling, so the next refresh can
  // start only once this scan's work is done.
  scanBusy_.store(false);
}

void storageSide::publishScan(Storage result) {
  auto scanned = std::make_shared<const Storage>(std::move(result));
  std::lock_guard<std::mutex> lock(mu_);
  // A path moved to the Trash while the scan ran may be in its result.
  pathSet gone;
  for (const std::string& p : trashed_) {
    if (lstatFails(p)) gone.insert(p);
  }
  storage_ = withoutPaths(scanned, gone);
  known_ = storagePaths(storage_.get());
  live_ = true;
  // gen_ counts published scans. Failed scans leave it unchanged.
  gen_++;
  scanning_ = false;
  progress_.reset();
}

void storageSide::save() {
  std::lock_guard<std::mutex> writing(writeMu_);
  // The held result is read at the moment of writing, under writeMu_. The last write therefore
  // holds the latest result even when a forget and a scan save at once.
  std::shared_ptr<const Storage> current = held();
  if (current) stateWriteJSON("storage.json", *current);
}

bool storageSide::needsScan(const timestamp& now) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The comparison is strict, so a result exactly one hour old is still served.
  return !live_ || storage_ == nullptr || now.since(storage_->At) > kStorageMaxAge;
}

std::string storageSide::storageReply(int64_t free, int64_t capacity, double floorGB) const {
  jsonWriter w(/*indent=*/false);
  std::lock_guard<std::mutex> lock(mu_);
  w.beginObject();
  w.field("capacity", capacity);
  w.field("floor_gb", floorGB);
  w.field("free_now", free);
  w.field("gen", gen_);
  fieldOrNull(w, "progress", progress_);
  w.field("scanning", scanning_);
  // Stale means a result is held that was loaded rather than scanned by this run.
  w.field("stale", storage_ != nullptr && !live_);
  fieldOrNull(w, "storage", storage_);
  w.endObject();
  return w.take();
}

std::string storageSide::scanReply(int64_t free, int64_t capacity) const {
  jsonWriter w(/*indent=*/false);
  std::lock_guard<std::mutex> lock(mu_);
  w.beginObject();
  if (storage_ != nullptr) w.field("at", storage_->At);
  w.field("capacity", capacity);
  w.field("free_now", free);
  w.field("gen", gen_);
  fieldOrNull(w, "progress", progress_);
  w.field("scanning", scanning_);
  w.endObject();
  return w.take();
}

void storageSide::forget(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const pathSet gone(paths.begin(), paths.end());
  bool holding;
  {
    std::lock_guard<std::mutex> lock(mu_);
    trashed_.insert(gone.begin(), gone.end());
    storage_ = withoutPaths(storage_, gone);
    known_ = storagePaths(storage_.get());
    holding = storage_ != nullptr;
  }
  // The save happens outside mu_, because save takes writeMu_ and then mu_.
  if (holding) save();
}

bool storageSide::listed(std::string_view path) const {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // The match is an exact one against the held result's listed paths.
  return known_.contains(path);
}

std::shared_ptr<const Storage> storageSide::held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return storage_;
}

}  // namespace tarn
