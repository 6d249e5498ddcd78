#pragma once

// The watcher's LaunchAgent: the property list launchd reads and the
// launchctl calls that load it, as plain functions so that they build and
// are tested on every system (only macOS runs them for real).

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/service.h"

namespace tarn::platform {

inline constexpr std::string_view kLaunchAgentLabel = "com.quorvel.tarn.watch";

// ~/Library/LaunchAgents/com.quorvel.tarn.watch.plist of the home folder.
std::string launchAgentPath(std::string_view home);

// & < > " ' as XML entities, in one pass.
std::string xmlEscape(std::string_view text);

// The property list: runs job.exe watch at load, keeps it alive, at nice 10
// with low-priority disk I/O, with PATH set and both outputs on job.log.
std::string launchPlist(const watcherJob& job);

// The two domains an agent can be loaded in, in the order they are tried:
// the login session's ("gui/UID"), then the user's ("user/UID").
std::vector<std::string> launchctlDomains(uid_t uid);

// For each domain in turn: bootout (result ignored), then bootstrap;
// stops at the first bootstrap that succeeds. The outcome is the last
// bootstrap's.
serviceStart launchdStart(const std::string& plist, uid_t uid, const programRunner& run);

// bootout in both domains; results ignored.
void launchdStop(const std::string& plist, uid_t uid, const programRunner& run);

}  // namespace tarn::platform
