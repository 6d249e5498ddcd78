/*
 * Builds an environment whose only set field is the home folder.
 */
#include "runtime/run_context.h"

namespace tarn {

environment homeEnvironment(const std::string& home) {
  environment e;
  e.home = home;
  return e;
}

}  // namespace tarn
