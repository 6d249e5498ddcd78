/*
 * Assembles the dashboard. It opens the listener, makes a token and a page that embeds it, and
 * builds the UI server around a real engine. It then seeds the server with results saved by
 * earlier runs and calls refresh.
 */
#include "services/dashboard.h"

#include "base/term.h"
#include "core/report.h"
#include "core/report_file.h"
#include "runtime/config.h"
#include "runtime/state.h"
#include "services/guard.h"
#include "services/page.h"
#include "services/web_assets.h"
#include "storage/records.h"

namespace tarn {
namespace {

// Any report on disk is shown until the first scan of this run replaces it.
constexpr auto kAnyAge = std::chrono::hours(24 * 36500);

// The results of earlier runs, marked as not from this one.
void loadLastResults(uiServer& server) {
  // kAnyAge is 24 × 36500 hours, about a century, so a saved report of any age is accepted.
  std::optional<Report> last = stateReadReport(kAnyAge);
  Storage storage;
  const bool haveStorage = stateReadJSON("storage.json", storage);
  // Both files are read before the lock is taken, so server.mu is held only for the assignments.
  std::lock_guard<std::mutex> lock(server.mu);
  if (last) server.reclaim.result = std::make_shared<Report>(std::move(*last));
  if (haveStorage) {
    server.storage.result = std::make_shared<const Storage>(std::move(storage));
    server.storageKnown = storagePaths(server.storage.result.get());
  }
}

}  // namespace

errorOr<std::unique_ptr<dashboard>> dashboard::open(const runContext& ctx, int64_t port) {
  std::unique_ptr<dashboard> d(new dashboard());
  errorOr<int> listened = d->http_.listen(port);
  // On failure the unique_ptr frees the partly built dashboard.
  if (!listened.ok()) return listened.err();
  d->port_ = *listened;
  errorOr<std::string> token = newToken();
  if (!token.ok()) return token.err();
  const std::string configShown = tilde(configPath(), ctx.folders.home);
  std::string page = fillPage(pageHTML, {.storageCSS = storageCSS,
                                         .storageJS = storageJS,
                                         .token = *token,
                                         .version = kVersion,
                                         .configPath = configShown});
  // The page copies the token first; only then is the token moved into the server.
  d->server_ = std::make_unique<uiServer>(std::move(*token), d->port_, std::move(page),
                                          realEngine(ctx.config, scanOptionsOf(ctx.env), storageOptionsFrom(ctx.env)));
  // Loaded before refresh, so the saved results are in place when refresh runs.
  loadLastResults(*d->server_);
  d->server_->refresh();
  return d;
}

}  // namespace tarn
