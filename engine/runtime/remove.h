#pragma once

// The guarded removal behind every action that deletes the user's files.

#include <string_view>

#include "base/error.h"

namespace tarn {

// Removes `path` with everything below it when it lies strictly inside
// `root`, and nothing outside it, however the tree is made or changes:
//
// - Both are cleaned lexically first. An empty, relative or "/" root, a path
//   that is relative, equal to the root or not inside it is refused, removing
//   nothing, with "refusing to remove <path>: not inside <root>".
// - Below the root the path is followed one folder at a time without ever
//   following a symbolic link; a link on the way is refused with the same
//   text. The root itself is taken as it resolves.
// - A symbolic link as the path, or inside the tree, is removed itself,
//   never what it points to.
// - It never leaves the root's file system: a folder on the way or in the
//   tree where another file system (or a bind mount) is mounted is neither
//   entered nor removed, and its mount point stays; that is reported as
//   "not removing <path>: another file system is mounted there".
//
// A path that does not exist is no error. Otherwise it removes what it can
// and returns the first failure ("unlinkat <path>: permission denied"), or
// none. Any thread may call it; it keeps no shared state.
error removeInside(std::string_view root, std::string_view path);

}  // namespace tarn
