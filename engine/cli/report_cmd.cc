#include "cli/report_cmd.h"

#include "base/json.h"
#include "cli/live_scan.h"
#include "cli/screens.h"
#include "cli/stream.h"
#include "core/report.h"

namespace tarn {

int cmdStatus(const flagSet& flags, std::FILE* out) {
  if (flags.has("json") && flags.has("progress")) {
    streamStatus();
  } else if (const Report r = scan(); flags.has("json")) {
    printJSON(out, r);
  } else {
    printStatus(out, r);
  }
  return 0;
}

int cmdPlan(const flagSet& flags, std::FILE* out) {
  if (const Report r = scan(); flags.has("json")) {
    printJSON(out, nullWhenEmpty(r.Plan));
  } else {
    printPlan(out, r);
  }
  return 0;
}

int cmdWorktrees(const flagSet& flags, std::FILE* out) {
  if (const Report r = scan(); flags.has("json")) {
    printJSON(out, nullWhenEmpty(r.Worktrees));
  } else {
    printWorktrees(out, r);
  }
  return 0;
}

}  // namespace tarn
