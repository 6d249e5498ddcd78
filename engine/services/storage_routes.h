#pragma once

// The storage side of the dashboard server: background storage scans with
// their progress, the result the page's storage tabs read, and forgetting
// paths that went to the Trash, so the result and storage.json stop listing
// them. Any request thread may call these; they take the server's locks in
// its order (storageMu, then storageWriteMu, then mu).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/http.h"
#include "services/ui_server.h"

namespace tarn {

// Starts a storage scan in the background unless one is running; true when
// it started one. When the scan ends, its result is published with every
// path forgotten meanwhile that is gone left out, then written to
// storage.json.
bool refreshStorage(uiServer& server);

// Drops the paths from the held result and remembers them (a scan running
// meanwhile may list them again), then rewrites storage.json when a result
// is held. An empty list does nothing at all.
void forget(uiServer& server, const std::vector<std::string>& paths);

// The path of the held result's listing that `path` names (listedPath):
// nothing for an unlisted or empty path.
std::optional<std::string> listed(uiServer& server, std::string_view path);

// The storage routes: the whole storage result (starting a scan when the
// held one is not from this run or over an hour old), the scan state
// (polled), a new storage scan, and forgetting paths that are gone.
httpReply handleStorage(uiServer& server, const httpRequest& req);
httpReply handleStorageScan(uiServer& server, const httpRequest& req);
httpReply handleStorageRescan(uiServer& server, const httpRequest& req);
httpReply handleForget(uiServer& server, const httpRequest& req);

// The most of a body of paths the trash and forget routes decode.
inline constexpr size_t kPathsBodyLimit = 1 << 20;

// The `paths` of a request body (none when the key is missing or null);
// nullopt for a body that is not an object of that shape.
std::optional<std::vector<std::string>> readPaths(const httpRequest& req);

// The requested paths that are gone (an lstat fails for any reason), in
// request order, repeats kept.
std::vector<std::string> gonePaths(const std::vector<std::string>& paths);

}  // namespace tarn
