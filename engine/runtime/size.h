#pragma once

// How much room things take: a folder tree's allocated and private bytes,
// one file's private size, the free space and size of a volume. Sizes are
// allocated sizes (512-byte blocks), so a sparse file counts what it
// occupies, and a file sharing blocks with clones has a smaller private size.
//
// Nothing here reports an error: what cannot be read is not counted, a
// private size that cannot be read falls back to the allocated size, and a
// volume that cannot be examined reads as 0 free and 0 capacity. Calls keep
// no shared state; only a tree walk uses other threads (see walk).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/timestamp.h"
#include "platform/dir_reader.h"

namespace tarn {

class walkPool;

struct treeSize {
  int64_t bytes = 0;         // allocated bytes of the counted entries
  int64_t privateBytes = 0;  // what deleting them would free
  int64_t files = 0;         // counted entries: everything but folders
  timestamp newest;          // latest modification among them; zero when none
  error err;                 // a folder whose reading threw: the sizes are short
};

// Given a folder's path and its entry, whether to leave it out of a walk.
using skipRule = std::function<bool(const std::string& path, const platform::dirEntry& entry)>;

// Walks `root` and everything under it without following symbolic links
// (also when the root is one) and without leaving its file system (a folder
// where another volume is mounted is not entered), counting each
// hard-linked file once per walk. With `wantPrivate`, regular files count
// their private size where it can be read; otherwise privateBytes equals
// bytes. `skip` (may be empty) is never asked about the root; it is asked
// about each folder before anything in it is counted, about the subfolders
// of one folder in byte order of their names, one call at a time, but
// maybe from other threads than the caller's. A missing or unreadable root gives all zeros; an unreadable
// folder is left out with everything under it.
//
// The calling thread walks until the tree is done; while folders wait,
// workers of `helpers` (when not null) read them too, so a big tree takes a
// fraction of the time and a small one costs no more than on one thread.
// The totals are the same either way. Safe to call from a pool worker.
treeSize walk(const std::string& root, bool wantPrivate, const skipRule& skip, walkPool* helpers);

// walk() with the shared pool's workers as helpers.
treeSize walk(const std::string& root, bool wantPrivate, const skipRule& skip);

// walk(path) without private sizes and without a skip rule.
treeSize sizeOf(const std::string& path);

// What deleting the file at `path` would free, when the volume reports it
// (it can clone); nullopt otherwise. A final symbolic link is not followed.
std::optional<int64_t> privateSize(const std::string& path);

// Free bytes available to the user and total bytes of the volume holding
// `path`; both 0 when it cannot be examined.
platform::volumeSpace diskSpace(const std::string& path);

// Whether `path` can be examined without following a final symbolic link
// (a dangling link exists).
bool exists(const std::string& path);

// The allocated size of a file from metadata already read (a listing or a
// walk): its 512-byte blocks times 512, or its length when the volume gave
// no block count.
int64_t allocOf(const platform::fileStat& meta);

}  // namespace tarn
