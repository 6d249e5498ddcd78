// The file routes: move to the Trash, reveal, and thumbnails. Each acts
// only on paths the held storage result lists, and each path passes the
// file checks before any outside program sees it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "services/routes.h"
#include "services/storage_routes.h"
#include "services/thumbs.h"
#include "services/trash.h"

namespace tarn {
namespace {

// A reveal body carries a single path, so reading it stops at 64 KiB.
constexpr size_t kRevealBodyLimit = 65536;

std::string queryValue(const httpRequest& req, const std::string& name) {
  auto it = req.query.find(name);
  // An absent query parameter and an empty one both read as "".
  return it == req.query.end() ? "" : it->second;
}

}  // namespace

httpReply handleTrash(uiServer& server, const httpRequest& req) {
  const std::optional<std::vector<std::string>> paths = readPaths(req);
  if (!paths || paths->empty()) return badRequest();
  // With try_to_lock, a second trash request while one is running gets a 409 at once instead of
  // waiting for trashMu.
  std::unique_lock<std::mutex> trashing(server.trashMu, std::try_to_lock);
  if (!trashing.owns_lock()) return refusal(409, "Tarn Room is already moving files to the Trash");
  std::shared_ptr<const Storage> held;
  {
    std::lock_guard<std::mutex> lock(server.mu);
    // Only the shared pointer is copied under server.mu; the result it points to is const, so it
    // is read after the lock is released and the lock is not held while files are moved.
    held = server.storage.result;
  }
  if (!held) return refusal(409, "Tarn Room hasn't measured this Mac yet");

  const trashOutcome out = trashPaths(*paths, *held, server.engine.trash);
  // Only the paths that were moved are passed on, even when out.err reports a failure part way.
  forget(server, out.moved);
  jsonWriter w(/*indent=*/false);
  w.beginObject();
  // A full success carries no "error" key, only "free_now" and "trashed".
  w.fieldOmitEmpty("error", out.err.message());
  w.field("free_now", server.engine.space().free);
  w.field("trashed", out.moved);
  w.endObject();
  return jsonReply(w.take());
}

httpReply handleReveal(uiServer& server, const httpRequest& req) {
  const std::optional<jsonValue> body = readBodyObject(req.body, kRevealBodyLimit);
  std::string asked;
  if (!body || !readField(*body, "path", asked)) return badRequest();
  const std::optional<std::string> path = listed(server, asked);
  // A path `listed` does not return is refused before revealPath runs.
  if (!path) return refusal(403, "Tarn Room only shows files its last scan listed");
  if (error err = revealPath(*path, server.engine.reveal)) return refusal(500, err.message());
  return jsonReply(R"({"ok":true})");
}

httpReply handleThumb(uiServer& server, const httpRequest& req) {
  const std::optional<std::string> path = listed(server, queryValue(req, "path"));
  if (!path) return refusal(403, "not listed");
  errorOr<std::string> png = server.thumbs.get(*path, thumbSize(queryValue(req, "size")));
  // Any failure of the thumbnailer becomes a 404; its error text is not sent.
  if (!png.ok()) return refusal(404, "no thumbnail");
  // The PNG may be kept by the browser for an hour, unlike the no-store that securityHeaders sets.
  return {200, "image/png", std::move(*png), {{"Cache-Control", "private, max-age=3600"}}};
}

}  // namespace tarn
