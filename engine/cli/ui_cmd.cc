/*
 * Runs `tarn ui`: opens the dashboard on the requested port, prints a banner with the address
 * actually bound to `out`, opens it with xdg-open unless --no-open is given, then serves until the
 * server returns. Every failure is written to `err` as "tarn: ..." and returns 1.
 */
#include "cli/ui_cmd.h"

#include <cerrno>
#include <cstdio>

#include "base/numbers.h"
#include "base/term.h"
#include "runtime/run.h"
#include "platform/memory.h"
#include "platform/output.h"
#include "services/dashboard.h"

namespace tarn {
namespace {

constexpr int64_t kDefaultPort = 7337;

int fail(std::FILE* err, const error& failure) {
  std::fprintf(err, "tarn: %s\n", failure.message().c_str());
  return 1;
}

}  // namespace

int64_t uiPort(const flagSet& flags, const std::vector<std::string>& words) {
  if (!flags.has("port")) return kDefaultPort;
  std::string text = flags.get("port");
  if (text.empty()) {
    if (words.empty()) return kDefaultPort;
    text = words[0];
  }
  // Any text parseInt rejects becomes 0. Values are not range-checked here, so 70000 passes
  // through unchanged.
  return parseInt(text).value_or(0);
}

std::string uiBanner(int port) {
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  return "\n  " + bold("tarn ui") + "  " + accent(address) + "\n  " +
         muted("measuring in the background · ctrl-c to stop") + "\n\n";
}

int cmdUI(const runContext& ctx, const flagSet& flags, const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
  platform::keepFreedMemory();
  errorOr<std::unique_ptr<dashboard>> opened = dashboard::open(ctx, uiPort(flags, words));
  if (!opened.ok()) return fail(err, opened.err());
  dashboard& served = **opened;

  // Tarn Room reads the address from a pipe: all three lines at once.
  const std::string banner = uiBanner(served.port());
  std::fwrite(banner.data(), 1, banner.size(), out);
  // Checks ferror too, since an earlier failed write may leave the stream in error even if the
  // flush itself succeeds.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    // Nobody learns the address: serving on would look like a hang.
    const int failed = platform::standardOutputError();
    // Falls back to EPIPE when the platform reports no error number.
    return fail(err, error("write error: " + errnoText(failed != 0 ? failed : EPIPE)));
  }
  if (!flags.has("no-open")) {
    (void)startCommand("xdg-open", {"http://127.0.0.1:" + std::to_string(served.port()) + "/"});
  }
  if (error failed = served.serve()) return fail(err, failed);
  return 0;
}

}  // namespace tarn
