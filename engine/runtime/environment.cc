/*
 * Fills an environment value from the process's variables. Most strings go through envOr with a
 * default, and the test shows an empty value there falls back to that default. The two app folder
 * lists go through listVar instead, and the switches go through isSet.
 */
#include "runtime/environment.h"

#include <cstdlib>

#include "base/env.h"

namespace tarn {

namespace {

// Unlike envOr, keeps a variable set to "" as an empty string, so an empty list names no folders
// while an unset one gives nullopt.
std::optional<std::string> listVar(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Any value but the empty one turns a switch on, "0" included.
bool isSet(const char* name) { return !envOr(name, "").empty(); }

}  // namespace

environment readEnvironment() {
  environment e;
  e.home = envOr("HOME", "");
  e.xdgConfigHome = envOr("XDG_CONFIG_HOME", "");
  e.xdgStateHome = envOr("XDG_STATE_HOME", "");
  e.tmpDir = envOr("TMPDIR", "/tmp");
  e.path = envOr("PATH", "");
  e.storageHome = envOr("TARN_STORAGE_HOME", "");
  e.storageApps = listVar("TARN_STORAGE_APPS");
  e.storageSysApps = listVar("TARN_STORAGE_SYSTEM_APPS");
  e.storageRoot = envOr("TARN_STORAGE_ROOT", "");
  e.storageBudget = envOr("TARN_STORAGE_BUDGET", "");
  e.largeMin = envOr("TARN_LARGE_MIN", "");
  e.storageNoSpotlight = isSet("TARN_STORAGE_NO_SPOTLIGHT");
  e.storageNoDiskTools = isSet("TARN_STORAGE_NO_DISKUTIL");
  e.dedupeQuiet = envOr("TARN_DEDUPE_QUIET", "");
  e.systemTmp = envOr("TARN_SYSTEM_TMP", "/tmp");
  e.noNotify = isSet("TARN_NO_NOTIFY");
  return e;
}

}  // namespace tarn
