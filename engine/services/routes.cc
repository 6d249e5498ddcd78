/*
 * Holds the dashboard's fixed route table and its lookups. findRoute picks a route by exact path
 * alone, answers then decides whether the request's method fits, and allowedMethods gives the
 * matching Allow value. handlePage serves the stored page with a fresh nonce spliced in.
 */
#include "services/routes.h"

#include "services/guard.h"
#include "services/page.h"
#include "services/storage_routes.h"

namespace tarn {

const std::vector<route>& routes() {
  // The table is built once, on the first call. The fourth field is the body limit, left at 0 for
  // routes that read no body.
  static const std::vector<route> kRoutes = {
      {"GET", "/", handlePage},
      {"GET", "/api/report", handleReport},
      {"GET", "/api/scan", handleScan},
      {"POST", "/api/rescan", handleRescan},
      {"POST", "/api/free", handleFree, 65536},
      {"POST", "/api/config", handleConfig, 4096},
      {"POST", "/api/setup", handleSetup, 4096},
      {"GET", "/api/storage", handleStorage},
      {"GET", "/api/storage/scan", handleStorageScan},
      {"POST", "/api/storage/rescan", handleStorageRescan},
      {"POST", "/api/files/trash", handleTrash, kPathsBodyLimit},
      {"POST", "/api/files/forget", handleForget, kPathsBodyLimit},
      {"POST", "/api/files/reveal", handleReveal, 65536},
      {"GET", "/api/files/thumb", handleThumb},
  };
  return kRoutes;
}

const route* findRoute(std::string_view path) {
  for (const route& r : routes()) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

bool answers(const route& r, std::string_view method) {
  // HEAD is accepted on any GET route, so GET / and HEAD / both reach handlePage.
  return method == r.method || (r.method == "GET" && method == "HEAD");
}

std::string_view allowedMethods(const route& r) { return r.method == "GET" ? "GET, HEAD" : r.method; }

httpReply handlePage(uiServer& server, const httpRequest&) {
  // A nonce that is new with every reply: text injected into the page by
  // any means cannot know it, so the policy lets only our scripts run.
  errorOr<std::string> nonce = newNonce();
  if (!nonce.ok()) return refusal(500, nonce.err().message());
  return {200,
          "text/html; charset=utf-8",
          replacePlaceholders(server.page, {{kNoncePlaceholder, *nonce}}),
          {{"Content-Security-Policy", contentSecurityPolicy(*nonce)}}};
}

}  // namespace tarn
