/*
 * Runs the `tarn ui` command: it listens on the port the flags ask for, makes a per-run token,
 * fills the page with it and builds a uiServer around the real engine. Results saved by earlier
 * runs are loaded first and a reclaim scan is started in the background. The banner with the
 * address is then written to out and, unless no-open is given, the address is opened with
 * xdg-open. serve runs until it ends; any failure is printed to err as "tarn: ..." with exit
 * status 1.
 */
#include "services/ui_cmd.h"

#include <cerrno>
#include <cstdio>

#include "base/numbers.h"
#include "base/term.h"
#include "core/config.h"
#include "core/report.h"
#include "core/run.h"
#include "core/state.h"
#include "platform/memory.h"
#include "platform/output.h"
#include "services/dashboard_http.h"
#include "services/guard.h"
#include "services/page.h"
#include "services/ui_server.h"
#include "services/web_assets.h"
#include "storage/records.h"

namespace tarn {
namespace {

constexpr int64_t kDefaultPort = 7337;
// Any report on disk is shown until the first scan of this run replaces it.
constexpr auto kAnyAge = std::chrono::hours(24 * 36500);

int fail(std::FILE* err, const error& failure) {
  std::fprintf(err, "tarn: %s\n", failure.message().c_str());
  return 1;
}

// The results of earlier runs, marked as not from this one.
void loadLastResults(uiServer& s) {
  // Both files are read before mu is taken, so the lock covers only the swap; storageKnown is set
  // under the same lock so that it matches the storage it comes from.
  std::optional<Report> last = stateReadReport(kAnyAge);
  Storage storage;
  const bool haveStorage = stateReadJSON("storage.json", storage);
  std::lock_guard<std::mutex> lock(s.mu);
  if (last) s.report = std::make_shared<Report>(std::move(*last));
  if (haveStorage) {
    s.storage = std::make_shared<const Storage>(std::move(storage));
    s.storageKnown = storagePaths(s.storage.get());
  }
}

}  // namespace

// A bare --port takes its value from the first word. With no port flag, or an empty one and no
// words, 7337 is used; text that is not a number, such as abc, gives 0.
int64_t uiPort(const flagSet& flags, const std::vector<std::string>& words) {
  if (!flags.has("port")) return kDefaultPort;
  std::string text = flags.get("port");
  if (text.empty()) {
    if (words.empty()) return kDefaultPort;
    text = words[0];
  }
  return parseInt(text).value_or(0);
}

std::string uiBanner(int port) {
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  return "\n  " + bold("tarn ui") + "  " + accent(address) + "\n  " +
         muted("measuring in the background · ctrl-c to stop") + "\n\n";
}

int cmdUI(const runContext& ctx, const flagSet& flags, const std::vector<std::string>& words, std::FILE* out,
          std::FILE* err) {
  platform::keepFreedMemory();
  dashboardHTTP http;
  // listen reports the port it bound, and the server, the banner and the opened address all use
  // that value rather than the one asked for.
  errorOr<int> port = http.listen(uiPort(flags, words));
  if (!port.ok()) return fail(err, port.err());
  errorOr<std::string> token = newToken();
  if (!token.ok()) return fail(err, token.err());
  const std::string configShown = tilde(configPath(), ctx.folders.home);
  std::string page = fillPage(pageHTML, {.storageCSS = storageCSS,
                                         .storageJS = storageJS,
                                         .token = *token,
                                         .version = kVersion,
                                         .configPath = configShown});
  uiServer s(std::move(*token), *port, std::move(page),
             realEngine(ctx.config, scanOptionsOf(ctx.env), storageOptionsFrom(ctx.env)));
  loadLastResults(s);
  s.refresh();

  // Tarn Room reads the address from a pipe: all three lines at once.
  const std::string banner = uiBanner(*port);
  std::fwrite(banner.data(), 1, banner.size(), out);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    // Nobody learns the address: serving on would look like a hang.
    const int failed = platform::standardOutputError();
    // When standardOutputError gives 0, the message uses EPIPE's text.
    return fail(err, error("write error: " + errnoText(failed != 0 ? failed : EPIPE)));
  }
  if (!flags.has("no-open")) {
    (void)startCommand("xdg-open", {"http://127.0.0.1:" + std::to_string(*port) + "/"});
  }
  if (error failed = http.serve(s)) return fail(err, failed);
  return 0;
}

}  // namespace tarn
