#pragma once

// The action of a plan item that deletes what a scan found: each path only
// strictly inside the folder it was found in, through removeInside.

#include <string>
#include <vector>

#include "core/report.h"

namespace tarn {

struct plannedRemoval {
  std::string root;
  std::string path;
};

// Removes the paths in order when run. Best effort: a path that is refused
// or cannot be removed fully is passed over and the action still succeeds
// (the ledger records the planned bytes).
itemAction removeEach(std::vector<plannedRemoval> removals);
itemAction removeEach(const std::string& root, const std::vector<std::string>& paths);

}  // namespace tarn
