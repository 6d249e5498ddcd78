#pragma once

#include "core/flags.h"

namespace tarn {

// `free`: lists what it will run, asks, frees, and reports before and after.
// Unless it is a dry run it first takes free.lock, without waiting: while
// another process frees, it says "tarn: another tarn free is running" and
// exits 1 before scanning.
void cmdFree(const flagSet& flags);

}  // namespace tarn
