// The routes of the reclaim side of the dashboard: the report and the scan
// state the page polls, a new scan, freeing, the setup switches and the
// floor.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/config.h"
#include "core/freeing.h"
#include "core/setup.h"
#include "core/snapshots.h"
#include "runtime/state.h"
#include "services/routes.h"

namespace tarn {
namespace {

// A report scanned by this run this recently is freed from as it is;
// anything older is scanned again first.
constexpr auto kFreshReport = std::chrono::seconds(120);

// What a free is asked for.
struct freeRequest {
  std::string mode;
  std::vector<std::string> ids;
};

std::optional<freeRequest> readFreeRequest(const httpRequest& req) {
  const auto body = readBodyObject(req.body, 65536);
  freeRequest f;
  if (!body || !readField(*body, "mode", f.mode) || !readField(*body, "ids", f.ids)) return std::nullopt;
  return f;
}

// Holds scanMu until the scope ends.
struct scanHold {
  explicit scanHold(handoffLock& l) : lock(l) { lock.lock(); }
  ~scanHold() { lock.unlock(); }
  handoffLock& lock;
};

}  // namespace

httpReply handleReport(uiServer& server, const httpRequest&) {
  const platform::volumeSpace space = server.engine.space();
  const double floorGB = server.engine.config().FloorGB;
  std::shared_ptr<const std::string> report;
  int64_t gen;
  bool scanning, stale;
  {
    std::lock_guard<std::mutex> lock(server.mu);
    report = server.reclaim.encoded();
    gen = server.reclaim.gen;
    scanning = server.reclaim.scanning;
    stale = server.reclaim.stale();
  }
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("capacity", space.capacity);
  w.field("floor_gb", floorGB);
  w.field("free_now", space.free);
  w.field("gen", gen);
  w.key("report");
  w.raw(*report);
  w.field("scanning", scanning);
  w.field("stale", stale);
  w.field("version", kVersion);
  w.endObject();
  return rawJSONReply(w.take());
}

httpReply handleScan(uiServer& server, const httpRequest&) {
  const platform::volumeSpace space = server.engine.space();
  std::lock_guard<std::mutex> lock(server.mu);
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("capacity", space.capacity);
  w.field("free_now", space.free);
  w.field("freeing", server.freeing);
  w.field("gen", server.reclaim.gen);
  w.field("progress", server.reclaim.progress.copy());
  if (server.reclaim.result) w.field("report_at", server.reclaim.result->At);
  w.field("scanning", server.reclaim.scanning);
  w.endObject();
  return rawJSONReply(w.take());
}

httpReply handleRescan(uiServer& server, const httpRequest&) {
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("started", server.refresh());
  w.endObject();
  return jsonReply(w.take());
}

httpReply handleFree(uiServer& server, const httpRequest& req) {
  // Decoded before the lock is tried: a bad body is refused even while
  // another free runs.
  const std::optional<freeRequest> asked = readFreeRequest(req);
  if (!asked) return badRequest();
  std::unique_lock<std::mutex> freeLock(server.freeMu, std::try_to_lock);
  if (!freeLock.owns_lock()) return refusal(409, "Tarn Room is already freeing space");
  // Every process that frees holds free.lock, so the watcher or a `tarn
  // free` never frees the same items at the same time.
  // Held until the reply is made.
  const auto fileLock = stateLockFree();
  if (!fileLock.ok()) {
    return refusal(500, "Tarn Room cannot take free.lock, so nothing is freed: " + fileLock.err().message());
  }
  if (!*fileLock) return refusal(409, "Tarn Room is already freeing space");

  std::shared_ptr<Report> r;
  std::shared_ptr<freeProgress> progress;
  int64_t before = 0, after = 0;
  std::vector<Result> results;
  {
    scanHold hold(server.scanMu);
    bool fresh;
    {
      std::lock_guard<std::mutex> lock(server.mu);
      r = server.reclaim.result;
      fresh = r && server.reclaim.live && std::chrono::steady_clock::now() - server.reclaim.taken <= kFreshReport;
    }
    // Only a report scanned by this process carries the actions that free.
    if (!fresh) r = server.scanLocked();

    int64_t need;
    {
      std::lock_guard<std::mutex> lock(server.mu);  // the config route moves the floor
      need = r->Floor - r->Free;
    }
    const freeChoice choice(idSet(asked->ids.begin(), asked->ids.end()), asked->mode == "floor", need);
    progress = std::make_shared<freeProgress>();
    for (const Item* it : pickItems(*r, choice.make())) progress->IDs.push_back(it->ID);
    {
      std::lock_guard<std::mutex> lock(server.mu);
      server.freeing = progress;
    }

    before = server.engine.space().free;
    results = server.engine.free(*r, choice.make(), [&](const Item& it) {
      std::lock_guard<std::mutex> lock(server.mu);
      if (!progress->Current.empty()) progress->Done.push_back(progress->Current);
      progress->Current = it.ID;
    });
    after = server.engine.space().free;
    std::lock_guard<std::mutex> lock(server.mu);
    if (!progress->Current.empty()) progress->Done.push_back(progress->Current);
    progress->Current.clear();
  }

  // The page sees the new scan start before the free's progress goes away.
  server.background([&server, progress] {
    if (!server.pause(server.engine.followUp)) return;
    server.refresh();
    std::lock_guard<std::mutex> lock(server.mu);
    if (server.freeing == progress) server.freeing.reset();
  });

  int64_t expected = 0;
  for (const Result& res : results) {
    if (res.Err.empty()) expected += res.Bytes;
  }
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("expected", expected);
  w.field("free_after", after);
  w.field("free_before", before);
  w.field("results", results);
  w.field("snapshot_note", snapshotNote(*r, expected, after - before));
  w.field("snapshots", static_cast<int64_t>(r->Snapshots.size()));
  w.endObject();
  return jsonReply(w.take());
}

httpReply handleSetup(uiServer& server, const httpRequest& req) {
  const auto body = readBodyObject(req.body, 4096);
  std::string id;
  bool on = false;
  if (!body || !readField(*body, "id", id) || !readField(*body, "on", on)) return badRequest();
  if (error err = applySetup(id, on)) return refusal(400, err.message());
  std::vector<SetupItem> items = setupItems();
  {
    std::lock_guard<std::mutex> lock(server.mu);
    if (server.reclaim.result) {
      server.reclaim.result->Setup = items;
      server.reclaim.changed();
    }
  }
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("setup", items);
  w.endObject();
  return jsonReply(w.take());
}

httpReply handleConfig(uiServer& server, const httpRequest& req) {
  const auto body = readBodyObject(req.body, 4096);
  double floorGB = 0;
  if (!body || !readField(*body, "floor_gb", floorGB)) return badRequest();
  const platform::volumeSpace space = server.engine.space();
  // Saturating, so a huge number is never converted out of range; with the
  // capacity unknown any positive floor is taken.
  const int64_t floor = floorBytes(floorGB);
  if (!(floorGB > 0) || (space.capacity > 0 && floor >= space.capacity)) {
    return refusal(400, "the floor must be more than 0 and less than the disk");
  }
  {
    std::lock_guard<std::mutex> config(server.configMu);
    const settingResult saved = setConfigValue("floor", floorGB);
    if (saved.err) return refusal(500, saved.err.message());
    std::lock_guard<std::mutex> lock(server.mu);
    if (server.reclaim.result) {
      server.reclaim.result->Floor = floor;
      server.reclaim.changed();
    }
  }
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  w.field("floor", floor);
  w.field("floor_gb", floorGB);
  w.endObject();
  return jsonReply(w.take());
}

}  // namespace tarn
