#pragma once

#include <cstdio>

#include "base/flags.h"
#include "runtime/run_context.h"

namespace tarn {

// `free`: lists what it will run, asks (on standard input), frees, and
// reports before and after on `out`. Unless it is a dry run it first takes
// free.lock, without waiting: while another process frees, it writes "tarn:
// another tarn free is running" to `err` and returns 1 before scanning. An
// empty --only returns 2; everything else 0.
int cmdFree(const runContext& ctx, const flagSet& flags, std::FILE* out, std::FILE* err);

}  // namespace tarn
