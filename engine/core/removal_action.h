#pragma once

// The action of a plan item that deletes what a scan found: each path only
// strictly inside the folder it was found in, through removeInside; and the
// rule every removing action reports by.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/report.h"

namespace tarn {

// What an action's re-checks and removals left in place. Keeping a target
// is often right (it changed since the scan, a process now works in it);
// claiming its bytes were freed is not, so an action that planned several
// removals fails when any target stayed. A target already gone does not
// count. One thread at a time.
class stayedTally {
 public:
  // `one` and `many` name the targets: "folder", "folders".
  stayedTally(size_t planned, std::string_view one, std::string_view many);
  // One target stayed, for `why`.
  void stayed(const error& why);
  // None when nothing stayed; else "2 of 5 folders stayed: <first reason>".
  error result() const;

 private:
  size_t planned_;
  std::string one_, many_;
  size_t stayed_ = 0;
  error first_;
};

struct plannedRemoval {
  std::string root;
  std::string path;
};

// Removes the folders in order when run. Every removal is tried; the action
// fails, in the words of stayedTally, when any was refused or could not be
// removed whole (the ledger then shows why).
itemAction removeEach(std::vector<plannedRemoval> removals);
itemAction removeEach(const std::string& root, const std::vector<std::string>& paths);

}  // namespace tarn
