#pragma once

// The background watcher as a service of the user's service manager: what
// `tarn install` sets up and `tarn uninstall` takes down.

#include <string>

#include "base/error.h"
#include "platform/service.h"

#include "runtime/run_context.h"

namespace tarn {

// What installing the watcher came to.
struct watcherInstall {
  std::string exe;   // this program, which the service runs as `watch`
  std::string file;  // the service definition
  std::string log;   // watch.log, where the service's output goes
  platform::serviceStart started;  // whether the manager loaded it
};

// Writes the service definition that runs `tarn watch` for the user and
// loads it. A manager that will not load it is told in `started`; an error
// only when the definition cannot be written. `searchPath` is the PATH the
// service runs with; empty, a fixed list of the usual folders.
errorOr<watcherInstall> installWatcher(const std::string& searchPath);

// What uninstalling the watcher came to.
struct watcherRemoval {
  std::string file;  // the service definition
  int removed = 0;   // the errno of removing it: 0, or ENOENT when it was not there
};

// Unloads the service and removes its definition.
watcherRemoval uninstallWatcher();

}  // namespace tarn
