/*
 * Turns a read environment into one scan's options: list settings split at colons with their
 * defaults when unset, a budget kept only when it parses above zero, and a large-file minimum that
 * only a whole number above zero can replace.
 */
#include "storage/storage_options.h"

#include "base/numbers.h"
#include "base/paths.h"
#include "base/term.h"
#include "runtime/run.h"
#include "storage/strings.h"

namespace tarn {

std::vector<std::string> splitList(const std::optional<std::string>& value,
                                   const std::vector<std::string>& fallback) {
  if (!value) return fallback;
  std::vector<std::string> out;
  for (std::string_view part : splitAt(*value, ':')) {
    if (!part.empty()) out.emplace_back(part);
  }
  return out;
}

storageOptions storageOptionsFrom(const environment& env, int64_t largeMin) {
  storageOptions o;
  o.home = cleanPath(storageHomeOf(env));
  o.appRoots = splitList(env.storageApps, {"/Applications", joinPath(o.home, "Applications")});
  o.sysApps = splitList(env.storageSysApps, {"/System/Applications"});
  o.root = env.storageRoot;
  // A zero, negative or unparsable budget leaves the sixty-second default in place.
  if (auto parsed = parseDuration(env.storageBudget); parsed.ok() && parsed->count() > 0) {
    o.budget = *parsed;
  }
  o.largeMin = largeMin;
  if (int64_t min = parseInt(env.largeMin).value_or(0); min > 0) o.largeMin = min;
  o.spotlight = !env.storageNoSpotlight;
  o.diskTools = !env.storageNoDiskTools;
  return o;
}

}  // namespace tarn
