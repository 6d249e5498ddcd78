#pragma once

// The background watcher as the system's service manager knows it: the file
// that defines it for the current user, that file's text, and the commands
// that load and unload it (launchd on macOS, a systemd user unit on Linux),
// and the command that shows a desktop notification. Each system's file
// picks its manager; the managers' own pieces (launchd.h, systemd.h) are
// plain functions that build everywhere, so both are tested on any system.
//
// Outside programs run through the caller's runner, which holds the engine's
// rules for them (no shell, a time-out). Nothing here keeps state; any
// thread may call anything.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

// How one outside program ended: whether it exited with status 0, and what
// it wrote on standard output and standard error together.
struct programResult {
  bool ok = false;
  std::string output;
};
// Runs argv[0] (looked up on PATH) with the rest of argv as its arguments.
using programRunner = std::function<programResult(const std::vector<std::string>& argv)>;

// What the service runs: `exe` with the single argument "watch", with PATH
// set to `path`, both outputs appended to `log`.
struct watcherJob {
  std::string exe;
  std::string log;
  std::string path;
};

// The outcome of loading the service.
struct serviceStart {
  bool ok = false;
  std::string output;  // the manager's words from the last attempt
  std::string retry;   // the command that loads it by hand
};

// Where the service's definition lives for the user whose home folder is
// $HOME (the systemd unit honours $XDG_CONFIG_HOME too).
std::string watcherServicePath();

// The definition's text; nullopt when the manager cannot name one of the
// job's paths (a line break in the log path of a systemd unit).
std::optional<std::string> watcherServiceText(const watcherJob& job);

// Loads the service from its written definition `file` and starts it,
// replacing a copy that runs already.
serviceStart startWatcherService(const std::string& file, const programRunner& run);

// Stops and unloads the service; results are not looked at.
void stopWatcherService(const std::string& file, const programRunner& run);

// Tells the manager that the definition was removed; results are not looked at.
void forgetWatcherService(const programRunner& run);

// The command that shows a desktop notification with this title and message.
// The message holds no backslash and no double quote (the caller cleans it).
std::vector<std::string> notificationCommand(std::string_view title, std::string_view message);

}  // namespace tarn::platform
