#pragma once

// The files tarn keeps for itself (config.json, env.sh, the state folder's
// documents and logs) and the few of the user's it reads (~/.zshrc), read
// and written so that nothing put in their place can redirect, stall or
// swamp a command: no write ever goes through a symbolic link standing where
// our file should be, a FIFO or device there is refused instead of waited
// on, and reads stop at a size cap. Error texts name the path: reads as
// "<path>: <reason>" ("/x: permission denied", "/x: is a symbolic link"),
// writes as "<operation> <path>: <reason>" ("rename /x.1.0.tmp /x: ...").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarn {

// The content of the regular file at `path`: nullopt when nothing is there
// (nor can be: a file on the way where a folder should be).
// The file is opened without blocking and must be a regular file by fstat
// ("<path>: is not a regular file"); one of more than `cap` bytes is an
// error ("<path>: is larger than 1 MiB"), never a read without end. Unless
// `followLink`, a symbolic link at `path` is an error ("<path>: is a
// symbolic link"); links among the parent folders are followed.
errorOr<std::optional<std::string>> readRegularFile(const std::string& path, size_t cap, bool followLink);
// The same for the entry `name` of the open folder `dirfd` (whose path is
// `dir`, for messages), never following a link in its place.
errorOr<std::optional<std::string>> readRegularFileAt(int dirfd, const std::string& dir, std::string_view name,
                                                     size_t cap);

// Creates a folder and its missing parents with `mode` (less the umask);
// an existing folder is fine.
error makeDirs(const std::string& path, uint32_t mode);

// Replaces the file `name` of the open folder `dirfd` (path `dir`, for
// messages) whole: the content goes to a temporary name beside it, created
// exclusively and never through a link, is flushed and given `mode` through
// its descriptor, then renamed over the target. Readers see the old file or
// the new one, never a part; the temporary is removed when anything fails.
// A symbolic link, folder or anything else but a regular file where the
// target should be is an error and stays untouched. Temporaries of the same
// target left by processes that no longer exist (killed mid-write) are
// removed on the way.
//
// Temporary names are "<name>.<pid>.<n>.tmp", unique per process and call,
// so any number of threads and processes may replace one file at once; the
// last rename wins.
error replaceFileAt(int dirfd, const std::string& dir, std::string_view name, std::string_view content,
                    uint32_t mode);
// As replaceFileAt, but only when nothing is at the target yet: an existing
// entry stays as it is, and that is no error.
error createFileAt(int dirfd, const std::string& dir, std::string_view name, std::string_view content,
                   uint32_t mode);
// replaceFileAt in the folder holding `path` (links among its folders are
// followed).
error replaceFile(const std::string& path, std::string_view content, uint32_t mode);

// Writes all of `data` to `fd` in as few write calls as the kernel allows
// (one for a regular file). Retries on EINTR.
error writeAll(int fd, std::string_view data, const std::string& pathForErrors);

// "<path>: is a symbolic link" when the entry `name` of `dirfd` is one,
// "<path>: is not a regular file" when it is anything else but a regular
// file; none for a regular file or a missing entry. For the open errors of
// O_NOFOLLOW (ELOOP), which say less.
error notAFile(int dirfd, std::string_view name, const std::string& path);

}  // namespace tarn
