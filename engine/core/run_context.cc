/*
 * Builds an environment naming only a home folder, and reclaim scan options from an environment's
 * quiet-period setting and temp folders.
 */
#include "core/run_context.h"

namespace tarn {

environment homeEnvironment(const std::string& home) {
  environment e;
  e.home = home;
  return e;
}

scanOptions scanOptionsOf(const environment& env) {
  scanOptions o;
  o.dedupeQuiet = dedupeQuietPeriod(env.dedupeQuiet);
  o.tmpDir = env.tmpDir;
  o.systemTmp = env.systemTmp;
  return o;
}

}  // namespace tarn
