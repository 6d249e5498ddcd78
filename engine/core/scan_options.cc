#include "core/scan_options.h"

#include <cstdlib>

namespace tarn {

duration dedupeQuietPeriod() {
  const char* env = std::getenv("TARN_DEDUPE_QUIET");
  if (env == nullptr || *env == '\0') return kDedupeQuiet;
  auto d = parseDuration(env);
  if (!d.ok() || *d < duration::zero()) return kDedupeQuiet;
  return *d;
}

scanOptions scanOptionsFromEnv() {
  scanOptions o;
  o.dedupeQuiet = dedupeQuietPeriod();
  return o;
}

}  // namespace tarn
