// The storage routes: the whole result and the scan state the storage tabs
// poll, a new storage scan, and forget.

#include "platform/fs.h"
#include "services/storage_routes.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "base/json.h"
#include "base/paths.h"
#include "core/state.h"
#include "services/routes.h"

namespace tarn {
namespace {

// The held result is scanned again once it is older than this.
constexpr auto kStorageMaxAge = std::chrono::hours(1);

// A path with a NUL byte names nothing: the system would see only its start.
bool lstatFails(const std::string& path) {
  platform::fileStat st;
  return hasNulByte(path) || platform::statAt(AT_FDCWD, path.c_str(), &st) != 0;
}

// Publishes a scan's result without the forgotten paths that are gone.
void publishStorage(uiServer& s, Storage result) {
  auto scanned = std::make_shared<const Storage>(std::move(result));
  std::lock_guard<std::mutex> lock(s.mu);
  pathSet gone;
  for (const std::string& p : s.trashed) {
    if (lstatFails(p)) gone.insert(p);
  }
  s.storage = withoutPaths(scanned, gone);
  s.storageKnown = storagePaths(s.storage.get());
  s.storageLive = true;
  s.storageGen++;
  s.storageScanning = false;
  s.storageProgress.reset();
}

// Writes the result published at the moment of writing, one write at a
// time: a forget and a scan that each wrote their own result could land in
// either order and bring a trashed file back after a restart.
void saveStorage(uiServer& s) {
  std::lock_guard<std::mutex> writing(s.storageWriteMu);
  std::shared_ptr<const Storage> current;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    current = s.storage;
  }
  if (current) (void)stateWriteJSON("storage.json", *current);
}

void storageScanTask(uiServer& s) {
  struct release {
    handoffLock& l;
    ~release() { l.unlock(); }
  } held{s.storageMu};
  try {
    Storage result = s.engine.storageScan(s.engine.config(), [&s](const StorageProgress& p) {
      // The scan goes on changing its own lists; replies encode this copy.
      auto copy = std::make_shared<const StorageProgress>(p);
      std::lock_guard<std::mutex> lock(s.mu);
      s.storageProgress = std::move(copy);
    });
    publishStorage(s, std::move(result));
  } catch (...) {
    std::lock_guard<std::mutex> lock(s.mu);
    s.storageScanning = false;
    s.storageProgress.reset();
    throw;
  }
  saveStorage(s);
}

}  // namespace

std::optional<std::vector<std::string>> readPaths(const httpRequest& req) {
  const auto body = readBodyObject(req.body, kPathsBodyLimit);
  std::vector<std::string> paths;
  if (!body || !readField(*body, "paths", paths)) return std::nullopt;
  return paths;
}

bool refreshStorage(uiServer& s) {
  if (!s.storageMu.tryLock()) return false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.storageScanning = true;
    s.storageProgress.reset();
  }
  if (s.background([&s] { storageScanTask(s); })) return true;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.storageScanning = false;
  }
  s.storageMu.unlock();
  return false;
}

std::vector<std::string> gonePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> gone;
  for (const std::string& p : paths) {
    if (lstatFails(p)) gone.push_back(p);
  }
  return gone;
}

void forget(uiServer& s, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const pathSet gone(paths.begin(), paths.end());
  bool holding;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.trashed.insert(gone.begin(), gone.end());
    s.storage = withoutPaths(s.storage, gone);
    s.storageKnown = storagePaths(s.storage.get());
    holding = s.storage != nullptr;
  }
  if (holding) saveStorage(s);
}

std::optional<std::string> listed(uiServer& s, std::string_view path) {
  std::lock_guard<std::mutex> lock(s.mu);
  return listedPath(s.storageKnown, path);
}

httpReply handleStorage(uiServer& s, const httpRequest&) {
  bool scan;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    scan = !s.storageLive || s.storage == nullptr ||
           timestamp::now().since(s.storage->At) > kStorageMaxAge;
  }
  if (scan) refreshStorage(s);
  const platform::volumeSpace space = s.engine.space();
  const double floorGB = s.engine.config().FloorGB;
  std::lock_guard<std::mutex> lock(s.mu);
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("capacity", space.capacity);
  w.field("floor_gb", floorGB);
  w.field("free_now", space.free);
  w.field("gen", s.storageGen);
  w.field("progress", s.storageProgress);
  w.field("scanning", s.storageScanning);
  w.field("stale", s.storage != nullptr && !s.storageLive);
  w.field("storage", s.storage);
  w.endObject();
  return rawJSONReply(w.take());
}

httpReply handleStorageScan(uiServer& s, const httpRequest&) {
  const platform::volumeSpace space = s.engine.space();
  std::lock_guard<std::mutex> lock(s.mu);
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  if (s.storage) w.field("at", s.storage->At);
  w.field("capacity", space.capacity);
  w.field("free_now", space.free);
  w.field("gen", s.storageGen);
  w.field("progress", s.storageProgress);
  w.field("scanning", s.storageScanning);
  w.endObject();
  return rawJSONReply(w.take());
}

httpReply handleStorageRescan(uiServer& s, const httpRequest&) {
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("started", refreshStorage(s));
  w.endObject();
  return jsonReply(w.take());
}

httpReply handleForget(uiServer& s, const httpRequest& req) {
  const std::optional<std::vector<std::string>> paths = readPaths(req);
  if (!paths) return badRequest();
  const std::vector<std::string> gone = gonePaths(*paths);
  forget(s, gone);
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("forgot", gone);
  w.endObject();
  return jsonReply(w.take());
}

}  // namespace tarn
