#pragma once

// The freeing routine: the only place where a plan turns into deletions.
// Its callers are the free command, the dashboard server's free route and the
// background watcher; each brings a picker that says which items to run.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/report.h"

namespace tarn {

// Says whether to run an item. Asked exactly once per item that has an
// action and is not skipped, in plan order, before that item runs and before
// any later item is asked.
using picker = std::function<bool(const Item&)>;
// Called with an accepted item right before its action runs; may be empty.
using startCallback = std::function<void(const Item&)>;

// Runs the picked items' actions one after another, in plan order, on the
// caller's thread, and returns one Result per attempt in that order (empty
// when nothing ran). Items without an action or with Skip set are passed
// over without asking the picker. A failing action does not stop the run:
// its error text goes into its Result. Each attempt is written to the ledger
// right after its action ends, before the next item is asked.
//
// Takes no lock and does not change the report; callers that must not free
// twice at once serialise themselves. The picker and the callback run with
// no lock of ours held.
std::vector<Result> Freeing(const Report& r, const picker& pick, const startCallback& onStart);

// Every automatic item.
bool autoPick(const Item& it);

// Takes just enough automatic items to get `need` bytes back: every
// automatic share, leftover and redownload item, and other automatic items
// while bytes are still missing (the one that covers the rest is taken too,
// so the total may pass the need). Made for one pass over one plan: its
// answers depend on the items asked before. A caller that lists the items
// and then frees them makes a second picker with the same need for the
// freeing pass; both then choose the same items. One thread at a time.
class floorPicker {
 public:
  explicit floorPicker(int64_t need) : need_(need) {}
  bool operator()(const Item& it);
  int64_t need() const { return need_; }  // bytes still missing; may go below zero

 private:
  int64_t need_;
};

// A floor picker for `need`: the report's Floor minus its Free.
floorPicker floorPick(int64_t need);

using idSet = std::set<std::string, std::less<>>;

// Which items a free takes: with ids, exactly the items named (automatic or
// not); else with floor, just enough automatic items to reach the floor;
// else every automatic item. The free command and the dashboard's free
// route choose through here.
class freeChoice {
 public:
  // Ids win over floor; `need` is the report's Floor minus its Free.
  freeChoice(idSet ids, bool floor, int64_t need);
  // A new picker for one pass over the plan. Every pass made with a picker
  // of the same choice takes the same items, so a caller may list the
  // items with one and free them with another.
  picker make() const;

 private:
  idSet ids_;
  bool floor_;
  int64_t need_;
};

// The ids of a comma-separated list: every piece, trimmed of white space;
// an empty piece is a member too.
idSet idList(std::string_view list);

// The items one pass of `pick` takes, in plan order: those with an action,
// not skipped, and accepted.
std::vector<const Item*> pickItems(const Report& r, const picker& pick);

}  // namespace tarn
