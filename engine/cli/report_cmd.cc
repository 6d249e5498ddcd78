/*
 * Runs the report commands. Each scans through the run context, writes the result as JSON or as
 * its screen, and returns 0. status shows the whole report. plan and worktrees share showList,
 * which picks one list of the Report by member pointer and pairs it with the screen function that
 * prints it.
 */
#include "cli/report_cmd.h"

#include <vector>

#include "base/json.h"
#include "cli/live_scan.h"
#include "cli/screens.h"
#include "cli/stream.h"
#include "core/report.h"

namespace tarn {

int cmdStatus(const runContext& ctx, const flagSet& flags, std::FILE* out) {
  // With both flags the streaming path replaces scan entirely. It is not handed `out`, so the
  // stream given to the command is not used on this path.
  if (flags.has("json") && flags.has("progress")) {
    streamStatus(ctx.config.current(), scanOptionsOf(ctx.env));
  } else if (const Report r = scan(ctx); flags.has("json")) {
    printJSON(out, r);
  } else {
    printStatus(out, r);
  }
  return 0;
}

namespace {

// Scans, then writes one list of the report: as JSON (null when empty) or as
// its page.
template <typename T>
int showList(const runContext& ctx, const flagSet& flags, std::FILE* out, std::vector<T> Report::*list,
             void (*page)(std::FILE*, const Report&)) {
  // Declaring the report in the if-initializer keeps it in scope for both the JSON branch and the
  // page branch.
  if (const Report r = scan(ctx); flags.has("json")) {
    printJSON(out, nullWhenEmpty(r.*list));
  } else {
    page(out, r);
  }
  return 0;
}

}  // namespace

int cmdPlan(const runContext& ctx, const flagSet& flags, std::FILE* out) {
  return showList(ctx, flags, out, &Report::Plan, printPlan);
}

int cmdWorktrees(const runContext& ctx, const flagSet& flags, std::FILE* out) {
  return showList(ctx, flags, out, &Report::Worktrees, printWorktrees);
}

}  // namespace tarn
