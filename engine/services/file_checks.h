#pragma once

// The checks every file action of the dashboard passes before anything
// outside the engine sees a path: a clean absolute path without control
// characters, inside one of the folders Tarn Room may act in, not one of
// those folders itself, present, not a symbolic link and not reached through
// one. The move to the Trash, the reveal and the thumbnails all use them.
//
// Any thread may call these; they read the environment and the file system
// afresh at every call and keep no state.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarn {

// The folders file actions may act inside, in order: TARN_STORAGE_HOME when
// set and not empty, else the home folder; "/Applications";
// "/Users/Shared"; "/Volumes".
std::vector<std::string> allowedRoots();

// The allowed root, lexically cleaned, that `path` lies inside or is: the
// first that is neither "/" nor "."; "" when none.
std::string rootOf(std::string_view path);

// Nothing when `path` may be acted on, else an error naming the first check
// it fails ("\"x\" is not an absolute path", "/a is a symlink", ...).
error checkPath(std::string_view path);

}  // namespace tarn
