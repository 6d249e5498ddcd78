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
#include "runtime/state.h"

namespace tarn {
namespace {

// The held result is scanned again once it is older than this.
constexpr auto kStorageMaxAge = std::chrono::hours(1);

// A path with a NUL byte names nothing: the system would see only its start.
bool lstatFails(const std::string& path) {
  platform::fileStat st;
  return hasNulByte(path) || platform::statAt(platform::kCwd, path.c_str(), &st) != 0;
}

// Publishes a scan's result without the forgotten paths that are gone.
void publishStorage(uiServer& server, Storage result) {
  auto scanned = std::make_shared<const Storage>(std::move(result));
  std::lock_guard<std::mutex> lock(server.mu);
  pathSet gone;
  for (const std::string& p : server.trashed) {
    if (lstatFails(p)) gone.insert(p);
  }
  server.storage.publish(withoutPaths(scanned, gone));
  server.storageKnown = storagePaths(server.storage.result.get());
}

// Writes the result published at the moment of writing, one write at a
// time: a forget and a scan that each wrote their own result could land in
// either order and bring a trashed file back after a restart.
void saveStorage(uiServer& server) {
  std::lock_guard<std::mutex> writing(server.storageWriteMu);
  std::shared_ptr<const Storage> current;
  {
    std::lock_guard<std::mutex> lock(server.mu);
    current = server.storage.result;
  }
  if (current) (void)stateWriteJSON("storage.json", *current);
}

void storageScanTask(uiServer& server) {
  struct release {
    handoffLock& l;
    ~release() { l.unlock(); }
  } held{server.storageMu};
  try {
    Storage result = server.engine.storageScan(server.engine.config(), [&server](const StorageProgress& p) {
      // The scan goes on changing its own lists; replies encode this copy.
      server.storage.progress.store(std::make_shared<const StorageProgress>(p));
    });
    publishStorage(server, std::move(result));
  } catch (...) {
    std::lock_guard<std::mutex> lock(server.mu);
    server.storage.stop();
    throw;
  }
  saveStorage(server);
}

}  // namespace

std::optional<std::vector<std::string>> readPaths(const httpRequest& req) {
  const auto body = readBodyObject(req.body, kPathsBodyLimit);
  std::vector<std::string> paths;
  if (!body || !readField(*body, "paths", paths)) return std::nullopt;
  return paths;
}

bool refreshStorage(uiServer& server) {
  if (!server.storageMu.tryLock()) return false;
  {
    std::lock_guard<std::mutex> lock(server.mu);
    server.storage.start();
  }
  if (server.background([&server] { storageScanTask(server); })) return true;
  {
    std::lock_guard<std::mutex> lock(server.mu);
    server.storage.scanning = false;
  }
  server.storageMu.unlock();
  return false;
}

std::vector<std::string> gonePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> gone;
  for (const std::string& p : paths) {
    if (lstatFails(p)) gone.push_back(p);
  }
  return gone;
}

void forget(uiServer& server, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const pathSet gone(paths.begin(), paths.end());
  bool holding;
  {
    std::lock_guard<std::mutex> lock(server.mu);
    server.trashed.insert(gone.begin(), gone.end());
    server.storage.result = withoutPaths(server.storage.result, gone);
    server.storageKnown = storagePaths(server.storage.result.get());
    holding = server.storage.result != nullptr;
  }
  if (holding) saveStorage(server);
}

std::optional<std::string> listed(uiServer& server, std::string_view path) {
  std::lock_guard<std::mutex> lock(server.mu);
  return listedPath(server.storageKnown, path);
}

httpReply handleStorage(uiServer& server, const httpRequest&) {
  bool scan;
  {
    std::lock_guard<std::mutex> lock(server.mu);
    scan = !server.storage.live || server.storage.result == nullptr ||
           timestamp::now().since(server.storage.result->At) > kStorageMaxAge;
  }
  if (scan) refreshStorage(server);
  const platform::volumeSpace space = server.engine.space();
  const double floorGB = server.engine.config().FloorGB;
  std::lock_guard<std::mutex> lock(server.mu);
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("capacity", space.capacity);
  w.field("floor_gb", floorGB);
  w.field("free_now", space.free);
  w.field("gen", server.storage.gen);
  w.field("progress", server.storage.progress.copy());
  w.field("scanning", server.storage.scanning);
  w.field("stale", server.storage.stale());
  w.key("storage");
  w.raw(*server.storage.encoded());
  w.endObject();
  return rawJSONReply(w.take());
}

httpReply handleStorageScan(uiServer& server, const httpRequest&) {
  const platform::volumeSpace space = server.engine.space();
  std::lock_guard<std::mutex> lock(server.mu);
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  if (server.storage.result) w.field("at", server.storage.result->At);
  w.field("capacity", space.capacity);
  w.field("free_now", space.free);
  w.field("gen", server.storage.gen);
  w.field("progress", server.storage.progress.copy());
  w.field("scanning", server.storage.scanning);
  w.endObject();
  return rawJSONReply(w.take());
}

httpReply handleStorageRescan(uiServer& server, const httpRequest&) {
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("started", refreshStorage(server));
  w.endObject();
  return jsonReply(w.take());
}

httpReply handleForget(uiServer& server, const httpRequest& req) {
  const std::optional<std::vector<std::string>> paths = readPaths(req);
  if (!paths) return badRequest();
  const std::vector<std::string> gone = gonePaths(*paths);
  forget(server, gone);
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("forgot", gone);
  w.endObject();
  return jsonReply(w.take());
}

}  // namespace tarn
