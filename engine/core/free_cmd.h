#pragma once

#include "core/flags.h"

namespace tarn {

// `free`: lists what it will run, asks, frees, and reports before and after.
void cmdFree(const flagSet& flags);

}  // namespace tarn
