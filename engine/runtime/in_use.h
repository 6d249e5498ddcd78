#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

#include "runtime/proc.h"

namespace tarn {

// The checks that keep work from being removed or replaced. Each treats a
// snapshot that is not `known` (the process table could not be read) as
// "in use": what cannot be seen running must not be deleted from under it.

// Whether a running program's executable lies inside `folder`, named either
// as given or with its symbolic links resolved: the process list may name an
// executable by either path, and a folder in use must be recognised both ways.
bool runsFrom(const procs& running, const std::string& folder);

// Whether some process works (has its working folder) inside `folder`.
bool worksIn(const procs& running, const std::string& folder);

// Whether a program of one of these names may be running.
bool mayRun(const procs& running, std::initializer_list<std::string_view> names);

// A fresh snapshot for a check made right before a removal: the error of a
// table that cannot be read names `folder` ("<folder>: cannot tell whether
// it is in use: ...").
errorOr<procs> freshProcs(const std::string& folder);

}  // namespace tarn
