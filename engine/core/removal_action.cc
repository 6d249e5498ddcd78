/*
 * Counts the targets a removal action left in place and turns that count into a single error. It
 * also builds actions that call removeInside on each planned folder. The returned closure owns its
 * moved-in list, so it can run after the caller's vector is gone.
 */
#include "core/removal_action.h"

#include "base/term.h"
#include "runtime/remove.h"

namespace tarn {

stayedTally::stayedTally(size_t planned, std::string_view one, std::string_view many)
    : planned_(planned), one_(one), many_(many) {}

void stayedTally::stayed(const error& why) {
  // Only the first reason is kept; later ones only raise the count.
  if (stayed_++ == 0) first_ = why;
}

error stayedTally::result() const {
  if (stayed_ == 0) return error();
  // For 2 stayed out of 5 planned, this gives "2 of 5 folders stayed: <first reason>", with the
  // plural form following the planned count.
  return error(std::to_string(stayed_) + " of " +
               plural(static_cast<int64_t>(planned_), one_, many_) + " stayed: " + first_.message());
}

itemAction removeEach(std::vector<plannedRemoval> removals) {
  return [removals = std::move(removals)]() {
    stayedTally tally(removals.size(), "folder", "folders");
    for (const plannedRemoval& r : removals) {
      if (error err = removeInside(r.root, r.path)) tally.stayed(err);
    }
    return tally.result();
  };
}

itemAction removeEach(const std::string& root, const std::vector<std::string>& paths) {
  std::vector<plannedRemoval> removals;
  removals.reserve(paths.size());
  for (const std::string& path : paths) removals.push_back({root, path});
  return removeEach(std::move(removals));
}

}  // namespace tarn
