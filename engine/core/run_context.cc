#include "core/run_context.h"

namespace tarn {

environment homeEnvironment(const std::string& home) {
  environment e;
  e.home = home;
  e.tmpDir = "/tmp";
  e.systemTmp = "/tmp";
  return e;
}

scanOptions scanOptionsOf(const environment& env) {
  scanOptions o;
  o.dedupeQuiet = dedupeQuietPeriod(env.dedupeQuiet);
  o.systemTmp = env.systemTmp;
  return o;
}

}  // namespace tarn
