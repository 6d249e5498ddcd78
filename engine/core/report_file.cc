/*
 * Stores and loads the last scan in report.json. Reads go through one static fileCache, so
 * repeated callers share a single parsed Report: stateReadReport copies it, and stateRecentReport
 * hands out the shared pointer.
 */
#include "core/report_file.h"

#include "runtime/file_cache.h"
#include "runtime/state.h"

namespace tarn {

error stateWriteReport(const Report& r) { return stateWriteJSON("report.json", r); }

std::optional<Report> stateReadReport(duration maxAge) {
  std::shared_ptr<const Report> r = stateRecentReport(maxAge);
  if (r == nullptr) return std::nullopt;
  return *r;
}

std::shared_ptr<const Report> stateRecentReport(duration maxAge) {
  static fileCache<Report> kept;
  std::shared_ptr<const Report> r = stateReadJSONKept("report.json", kept);
  // A zero At marks an unstamped report, which counts as missing.
  if (r == nullptr || r->At.isZero()) return nullptr;
  if (timestamp::now().since(r->At) > maxAge) return nullptr;
  return r;
}

}  // namespace tarn
