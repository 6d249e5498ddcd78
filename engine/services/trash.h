#pragma once

// Moving files the last storage scan listed to the Trash. The dashboard
// never deletes a user's file itself: it hands the paths to the desktop's
// Trash (`gio trash`, the freedesktop Trash) and then looks at each path to
// see which really left its place.
//
// Any thread may call these; one move at a time is the caller's rule (the
// dashboard server's trash lock).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/records.h"

namespace tarn {

// The text as an AppleScript string literal: in double quotes, with every
// backslash and double quote escaped by a backslash; nothing else changed.
std::string appleString(std::string_view text);

// The two-line Finder script that moves the paths to the Trash.
std::string buildTrashScript(const std::vector<std::string>& paths);

// Hands the paths to the Trash in one run; the error of the run (failure to
// start, a non-zero exit, the kill at its time-out) or none. A run may move
// some paths and still fail.
using trashRunner = std::function<error(const std::vector<std::string>& paths)>;

// `gio trash -- PATHS...`, killed with its process group after 120 seconds.
error runTrash(const std::vector<std::string>& paths);

struct trashOutcome {
  std::vector<std::string> moved;  // the paths that left their place, in request order
  error err;                       // what failed, in whole or in part
};

// Moves the requested paths to the Trash, all or nothing as far as the
// checks go: a path that is not on the held result's trash list, fails
// checkPath, or is an app bundle with a program running inside it stops
// the whole request before anything moves. A path named twice is moved
// once. After the run every path is looked at again: those gone count as
// moved, get one ledger line together and are returned, whatever the run
// said; the error tells what stayed.
trashOutcome trashPaths(const std::vector<std::string>& paths, const Storage& held,
                        const trashRunner& runner = runTrash);

}  // namespace tarn
