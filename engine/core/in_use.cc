/*
 * Answers runsFrom by asking the process list twice: first with the folder as written, then with
 * its realpath.
 */
#include "core/in_use.h"

#include <limits.h>
#include <stdlib.h>

#include "core/paths.h"

namespace tarn {

bool runsFrom(const procs& running, const std::string& folder) {
  if (running.exeInside(folder)) return true;
  char resolved[PATH_MAX];
  // A folder that cannot be resolved, or that holds a NUL byte c_str would cut short, counts as
  // not in use.
  if (hasNulByte(folder) || ::realpath(folder.c_str(), resolved) == nullptr) return false;
  return running.exeInside(resolved);
}

}  // namespace tarn
