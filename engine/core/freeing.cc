/*
 * Runs a report's plan items and chooses which ones to run. Freeing calls the action of each
 * picked item, turns a thrown failure into its error, writes a ledger entry for each attempt and
 * returns one result per attempt. pickItems applies the same filter without running anything. A
 * picker takes items by ID list, by a byte need, or by their Auto mark.
 */
#include "core/freeing.h"

#include "base/utf8.h"
#include "core/ledger.h"
#include "runtime/task_group.h"

namespace tarn {

std::vector<Result> Freeing(const Report& r, const picker& pick, const startCallback& onStart) {
  std::vector<Result> results;
  for (const Item& it : r.Plan) {
    // Items with no action or marked Skip never reach the picker, so they do not use up a
    // floorPicker's need.
    if (!it.action || it.Skip) continue;
    if (!pick(it)) continue;
    if (onStart) onStart(it);
    error err;
    // A thrown failure replaces whatever the action returned.
    if (error thrown = runCaught([&] { err = it.action(); })) err = std::move(thrown);
    results.push_back({it.ID, it.Title, it.Bytes, err.message()});
    ledger({
        {"at", timestamp::now().formatSeconds()},
        {"bytes", it.Bytes},
        {"cmd", it.Cmd},
        {"err", err.message()},
        {"id", it.ID},
        {"title", it.Title},
    });
  }
  return results;
}

bool autoPick(const Item& it) { return it.Auto; }

bool floorPicker::operator()(const Item& it) {
  if (!it.Auto) return false;
  // The cheap kinds cost nothing worth keeping, so they go whatever the need.
  if (it.Kind == kinds::share || it.Kind == kinds::leftover || it.Kind == kinds::redownload) {
    // Cheap kinds still lower the need: with need 100, a 60-byte share leaves 40, a 50-byte item
    // is then taken and leaves -10, and the next non-cheap item is refused.
    need_ -= it.Bytes;
    return true;
  }
  // An item is taken while any need remains, so the last one taken may overshoot.
  if (need_ <= 0) return false;
  need_ -= it.Bytes;
  return true;
}

floorPicker floorPick(int64_t need) { return floorPicker(need); }

freeChoice::freeChoice(idSet ids, bool floor, int64_t need)
    : ids_(std::move(ids)), floor_(floor), need_(need) {}

picker freeChoice::make() const {
  // An ID list overrides both floor and Auto; items are matched by ID only.
  if (!ids_.empty()) return [ids = ids_](const Item& it) { return ids.count(it.ID) > 0; };
  if (floor_) return floorPick(need_);
  return autoPick;
}

idSet idList(std::string_view list) {
  idSet ids;
  size_t at = 0;
  while (true) {
    const size_t comma = list.find(',', at);
    // Each piece is trimmed, so "a, b" gives {"a", "b"}; a trailing comma adds "".
    ids.emplace(trimSpace(list.substr(at, comma == std::string_view::npos ? list.npos : comma - at)));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return ids;
}

std::vector<const Item*> pickItems(const Report& r, const picker& pick) {
  std::vector<const Item*> chosen;
  for (const Item& it : r.Plan) {
    if (it.action && !it.Skip && pick(it)) chosen.push_back(&it);
  }
  return chosen;
}

}  // namespace tarn
