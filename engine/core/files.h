#pragma once

// Small whole-file operations with Go-style error texts ("open /x: no such
// file or directory"), shared by the configuration and the state store.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace tarn {

// The whole content of a file.
errorOr<std::string> readWholeFile(const std::string& path);

// Creates a folder and its missing parents with `mode` (less the umask);
// an existing folder is fine.
error makeDirs(const std::string& path, mode_t mode);

// Replaces `path` atomically with `content`: written to a temporary name
// unique to this process and call beside it, flushed to disk, given `mode`,
// then renamed over the target. Readers see the old file or the new one,
// never a part; the temporary is removed when anything fails.
error replaceFile(const std::string& path, std::string_view content, mode_t mode);

// Writes all of `data` to `fd` in as few write calls as the kernel allows
// (one for a regular file). Retries on EINTR.
error writeAll(int fd, std::string_view data, const std::string& pathForErrors);

}  // namespace tarn
