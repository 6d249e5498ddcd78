/*
 * Turns the quiet-period setting into a duration and scan options; an empty, unreadable or
 * negative setting falls back to kDedupeQuiet, one hour.
 */
#include "core/scan_options.h"

namespace tarn {

duration dedupeQuietPeriod(std::string_view text) {
  if (text.empty()) return kDedupeQuiet;
  auto d = parseDuration(text);
  // A negative duration is refused like unreadable text, while zero passes and turns the quiet
  // period off.
  if (!d.ok() || *d < duration::zero()) return kDedupeQuiet;
  return *d;
}

scanOptions scanOptionsOf(const environment& env) {
  scanOptions o;
  o.dedupeQuiet = dedupeQuietPeriod(env.dedupeQuiet);
  o.tmpDir = env.tmpDir;
  o.systemTmp = env.systemTmp;
  return o;
}

}  // namespace tarn
