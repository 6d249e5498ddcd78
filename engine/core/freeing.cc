#include "core/freeing.h"

#include "core/ledger.h"

namespace tarn {

std::vector<Result> Freeing(const Report& r, const picker& pick, const startCallback& onStart) {
  std::vector<Result> results;
  for (const Item& it : r.Plan) {
    if (!it.action || it.Skip) continue;
    if (!pick(it)) continue;
    if (onStart) onStart(it);
    error err;
    try {
      err = it.action();
    } catch (const std::exception& e) {
      err = error(e.what());
    } catch (...) {
      err = error("unexpected failure");
    }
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
    need_ -= it.Bytes;
    return true;
  }
  if (need_ <= 0) return false;
  need_ -= it.Bytes;
  return true;
}

floorPicker floorPick(int64_t need) { return floorPicker(need); }

}  // namespace tarn
