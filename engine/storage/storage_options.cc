#include "storage/storage_options.h"

#include <cstdlib>

#include "base/env.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/term.h"
#include "runtime/run.h"
#include "storage/strings.h"

namespace tarn {

std::vector<std::string> envList(const char* name, const std::vector<std::string>& fallback) {
  // Unlike envOr, an empty value counts: it names no folders.
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  std::vector<std::string> out;
  for (std::string_view part : splitAt(value, ':')) {
    if (!part.empty()) out.emplace_back(part);
  }
  return out;
}

storageOptions storageOptionsFromEnv(int64_t largeMin) {
  storageOptions o;
  o.home = cleanPath(envOr("TARN_STORAGE_HOME", homeDir()));
  o.appRoots = envList("TARN_STORAGE_APPS", {"/Applications", joinPath(o.home, "Applications")});
  o.sysApps = envList("TARN_STORAGE_SYSTEM_APPS", {"/System/Applications"});
  o.root = envOr("TARN_STORAGE_ROOT", "");
  if (auto parsed = parseDuration(envOr("TARN_STORAGE_BUDGET", "")); parsed.ok() && parsed->count() > 0) {
    o.budget = *parsed;
  }
  o.largeMin = largeMin;
  if (int64_t min = parseInt(envOr("TARN_LARGE_MIN", "")).value_or(0); min > 0) o.largeMin = min;
  o.spotlight = envOr("TARN_STORAGE_NO_SPOTLIGHT", "").empty();
  o.diskTools = envOr("TARN_STORAGE_NO_DISKUTIL", "").empty();
  return o;
}

}  // namespace tarn
