#pragma once

// The report commands: status, plan and worktrees. Each scans, then shows
// its part of the report as a page or as JSON.

#include <cstdio>

#include "base/flags.h"
#include "runtime/run_context.h"

namespace tarn {

// `tarn status [--json [--progress]]`. With both flags the scan's progress
// lines and then the report go to standard output as they come.
int cmdStatus(const runContext& ctx, const flagSet& flags, std::FILE* out);
// `tarn plan [--json]`.
int cmdPlan(const runContext& ctx, const flagSet& flags, std::FILE* out);
// `tarn worktrees [--json]`.
int cmdWorktrees(const runContext& ctx, const flagSet& flags, std::FILE* out);

}  // namespace tarn
