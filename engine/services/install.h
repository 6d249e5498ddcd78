#pragma once

// `tarn install` and `tarn uninstall`: the background watcher as a service
// of the user's service manager, and the agent setup text.

namespace tarn {

// Writes the service definition that runs `tarn watch` for the user, loads
// it, and prints what happened and the agent setup text on standard output.
// A manager that will not load it is reported there too, and the command
// still succeeds. Exits 1 with "tarn: ..." on standard error when the
// definition cannot be written.
void cmdInstall();

// Unloads the service and removes its definition (a missing one is fine),
// printing the outcome; never fails.
void cmdUninstall();

}  // namespace tarn
