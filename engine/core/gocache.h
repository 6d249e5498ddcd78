#pragma once

// Go's build cache, trimmed to a cap oldest entries first. Go itself only
// deletes entries after five unused days and has no size limit.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace tarn {

// One file of the build cache as the scan saw it. Go touches an entry's
// modification time when it uses it, so the time reads as "last used".
struct cacheFile {
  std::string path;
  int64_t bytes = 0;  // allocated size
  platform::fileTime mtime;
};

// The files to delete so that `total` bytes come down to `cap`: oldest
// first, stopping once the rest is at or below the cap, and stopping for
// good at the first file modified after `cutoff` (used too recently to
// delete, and so is everything newer). Files with equal times come in no
// fixed order.
std::vector<cacheFile> chooseOldest(std::vector<cacheFile> files, int64_t total, int64_t cap,
                                    platform::fileTime cutoff);

// Deletes the chosen files below `root`, sparing any that were used since
// the scan (modified after the time recorded then). Removal goes through
// removeInside, so nothing outside `root` is touched. Every file is tried;
// the error counts the files that stayed (spared, refused or not removed)
// as stayedTally words it, "3 of 120 files stayed: <first reason>"; files
// already gone do not count. Runs on the caller's thread.
error deleteUnused(const std::string& root, const std::vector<cacheFile>& chosen);

}  // namespace tarn
