#pragma once

// Moving files the last storage scan listed to the Trash. The dashboard
// never deletes a user's file itself: each checked entry is moved by
// descriptor into the freedesktop Trash of its own file system
// (platform/trash.h), and only what really landed there counts as moved.
//
// Any thread may call these; one move at a time is the caller's rule (the
// dashboard server's trash lock).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/trash.h"
#include "storage/records.h"

namespace tarn {

// The text as an AppleScript string literal: in double quotes, with every
// backslash and double quote escaped by a backslash; nothing else changed.
std::string appleString(std::string_view text);

// The two-line Finder script that moves the paths to the Trash.
std::string buildTrashScript(const std::vector<std::string>& paths);

// One entry that passed the checks: the allowed root it lies in, its
// path, and which file the check found there.
struct trashItem {
  std::string root;
  std::string path;
  platform::entryId id;
};

// Moves one checked entry to the Trash: none when it is there now, else
// why it stayed in place.
using trashRunner = std::function<error(const trashItem& item)>;

// platform::moveToTrash, which refuses an entry that is no longer the file
// the check found.
error runTrash(const trashItem& item);

struct trashOutcome {
  std::vector<std::string> moved;  // the paths that left their place, in request order
  error err;                       // what failed, in whole or in part
};

// Moves the requested paths to the Trash, all or nothing as far as the
// checks go: a path that is not on the held result's trash list, fails
// checkPath, cannot be looked at by descriptor from its root, or is an app
// bundle with a program running inside it stops the whole request before
// anything moves. A path named twice is moved once; a name that is not
// valid UTF-8 may be asked for as the page shows it (listedPath). Each
// entry is then moved on its own: those the runner moved get one ledger
// line together and are returned; the error tells what stayed.
trashOutcome trashPaths(const std::vector<std::string>& paths, const Storage& held,
                        const trashRunner& runner = runTrash);

}  // namespace tarn
