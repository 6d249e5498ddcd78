#pragma once

#include <string>

#include "core/proc.h"

namespace tarn {

// Whether a running program's executable lies inside `folder`, named either
// as given or with its symbolic links resolved: the process list may name an
// executable by either path, and a folder in use must be recognised both ways.
bool runsFrom(const procs& running, const std::string& folder);

}  // namespace tarn
