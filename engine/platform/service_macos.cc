/*
 * macOS side of the service interface: the launchd functions, given $HOME and the process's real
 * user id; forgetting does nothing, and notifications are shown through osascript.
 */
#include "platform/service.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/launchd.h"

namespace tarn::platform {

std::string watcherServicePath() {
  const char* home = std::getenv("HOME");
  return launchAgentPath(home == nullptr ? "" : home);
}

std::optional<std::string> watcherServiceText(const watcherJob& job) { return launchPlist(job); }

serviceStart startWatcherService(const std::string& file, const programRunner& run) {
  return launchdStart(file, ::getuid(), run);
}

void stopWatcherService(const std::string& file, const programRunner& run) { launchdStop(file, ::getuid(), run); }

// Empty on macOS: no command is run.
void forgetWatcherService(const programRunner&) {}

std::vector<std::string> notificationCommand(std::string_view title, std::string_view message) {
  // An AppleScript line with the message and title in double quotes; the caller removes
  // backslashes and double quotes from the message, as service.h requires.
  std::string script = "display notification \"";
  script += message;
  script += "\" with title \"";
  script += title;
  script += "\"";
  return {"osascript", "-e", script};
}

}  // namespace tarn::platform
