#pragma once

// `tarn install` and `tarn uninstall`: the background watcher as a service
// of the user's service manager, and the agent setup text.

#include <cstdio>

#include "runtime/run_context.h"

namespace tarn {

// Writes the service definition that runs `tarn watch` for the user, loads
// it, and writes what happened and the agent setup text to `out`. A manager
// that will not load it is reported there too, and the command still
// succeeds (0). Returns 1 after "tarn: ..." on `err` when the definition
// cannot be written.
int cmdInstall(const runContext& ctx, std::FILE* out, std::FILE* err);

// Unloads the service and removes its definition (a missing one is fine),
// writing the outcome to `out`; never fails (0).
int cmdUninstall(std::FILE* out);

}  // namespace tarn
