/*
 * Installs and removes the background watcher as a service of the user's service manager.
 * installWatcher resolves this program's path, the definition file and the log. It renders the
 * definition from a platform::watcherJob, writes it, then asks the manager to load it.
 * uninstallWatcher stops the service, deletes the definition and has the manager forget it. Both
 * hand the platform layer runManager, which runs manager commands with a 15-second limit.
 */
#include "services/install.h"

#include <chrono>
#include <string>

#include "base/paths.h"
#include "runtime/files.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "platform/fs.h"
#include "services/self_path.h"

namespace tarn {

namespace {

constexpr auto kManagerTimeout = std::chrono::seconds(15);
// What the watcher searches when the installing shell has no PATH.
constexpr std::string_view kFallbackPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// argv holds the program and then its arguments, so it must not be empty; the platform layer gets
// whether the run ended without error, together with its standard output.
platform::programResult runManager(const std::vector<std::string>& argv) {
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  commandOutput r = runEnv(kManagerTimeout, {}, argv[0], args);
  return {r.err.ok(), std::move(r.out)};
}

}  // namespace

errorOr<watcherInstall> installWatcher(const std::string& searchPath) {
  watcherInstall done;
  done.exe = selfPath();
  done.file = platform::watcherServicePath();
  const platform::watcherJob job{done.exe, statePath("watch.log"), searchPath.empty() ? std::string(kFallbackPath) : searchPath};
  done.log = job.log;

  (void)makeDirs(dirName(done.file), 0755);  // a failure shows in the write below
  ensureStateDir();
  const std::optional<std::string> text = platform::watcherServiceText(job);
  if (!text) return error("cannot name " + job.log + " in " + done.file + ": it holds a control character");
  if (error failed = replaceFile(done.file, *text, 0644)) return failed;

  done.started = platform::startWatcherService(done.file, runManager);
  return done;
}

watcherRemoval uninstallWatcher() {
  watcherRemoval done;
  done.file = platform::watcherServicePath();
  platform::stopWatcherService(done.file, runManager);
  done.removed = platform::removeAt(platform::kCwd, done.file.c_str(), /*folder=*/false);
  platform::forgetWatcherService(runManager);
  return done;
}

}  // namespace tarn
