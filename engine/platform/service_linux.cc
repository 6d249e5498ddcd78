/*
 * Linux side of the service interface: each call hands off to the systemd functions, with the
 * unit's place taken from $HOME and $XDG_CONFIG_HOME. The definition file argument goes unused,
 * since systemctl names the unit rather than its file.
 */
#include "platform/service.h"

#include <cstdlib>

#include "platform/systemd.h"

namespace tarn::platform {

namespace {

// An unset variable reads as empty, so systemdUnitPath falls back to ~/.config when
// XDG_CONFIG_HOME is not set.
std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

std::string watcherServicePath() { return systemdUnitPath(envText("HOME"), envText("XDG_CONFIG_HOME")); }

std::optional<std::string> watcherServiceText(const watcherJob& job) { return systemdUnit(job); }

serviceStart startWatcherService(const std::string&, const programRunner& run) { return systemdStart(run); }

void stopWatcherService(const std::string&, const programRunner& run) { systemdStop(run); }

void forgetWatcherService(const programRunner& run) { systemdForget(run); }

std::vector<std::string> notificationCommand(std::string_view title, std::string_view message) {
  return {"notify-send", std::string(title), std::string(message)};
}

}  // namespace tarn::platform
