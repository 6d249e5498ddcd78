#pragma once

// The watcher as a systemd user unit: the unit file's place and text and
// the systemctl calls that load it. Plain functions that build everywhere.

#include <optional>
#include <string>
#include <string_view>

#include "platform/service.h"

namespace tarn::platform {

inline constexpr std::string_view kSystemdUnitName = "tarn-watch.service";

// $XDG_CONFIG_HOME/systemd/user/tarn-watch.service when `configHome` is not
// empty, else ~/.config/systemd/user/tarn-watch.service.
std::string systemdUnitPath(std::string_view home, std::string_view configHome);

// One word of a unit's command line or environment assignment, in double
// quotes: backslash, double quote and control characters C-escaped and
// "%" doubled, so systemd reads back exactly `text`. With `commandLine`,
// "$" is doubled as well (systemd expands variables there).
std::string systemdQuote(std::string_view text, bool commandLine);

// The unit: runs job.exe watch (through /usr/bin/env when the path holds a
// character systemd refuses in an executable's name, such as a quote or a
// "$"), restarts it 10 s after it ends however often that happens, at nice
// 10 with idle disk I/O, with PATH set and both outputs appended to
// job.log; wanted by the user's default target.
// nullopt when job.log holds a control character, which a unit cannot name.
std::optional<std::string> systemdUnit(const watcherJob& job);

// daemon-reload, stop (result ignored: a running copy makes way for the
// new definition), then enable --now, whose result is the outcome.
serviceStart systemdStart(const programRunner& run);

// disable --now; result ignored.
void systemdStop(const programRunner& run);

// daemon-reload once the unit file is gone; result ignored.
void systemdForget(const programRunner& run);

}  // namespace tarn::platform
