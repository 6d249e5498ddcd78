#include "core/scan_options.h"

namespace tarn {

scanOptions scanOptionsFromEnv() {
  scanOptions o;
  o.dedupeQuiet = dedupeQuietPeriod();
  return o;
}

}  // namespace tarn
