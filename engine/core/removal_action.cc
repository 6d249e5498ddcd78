#include "core/removal_action.h"

#include "core/remove.h"

namespace tarn {

itemAction removeEach(std::vector<plannedRemoval> removals) {
  return [removals = std::move(removals)]() {
    for (const plannedRemoval& r : removals) removeInside(r.root, r.path);
    return error();
  };
}

itemAction removeEach(const std::string& root, const std::vector<std::string>& paths) {
  std::vector<plannedRemoval> removals;
  removals.reserve(paths.size());
  for (const std::string& path : paths) removals.push_back({root, path});
  return removeEach(std::move(removals));
}

}  // namespace tarn
