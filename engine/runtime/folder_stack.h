#pragma once

// The open folders from where a walk started down to where it stands, for
// walks that move folder by folder through descriptors instead of paths, so
// that no depth or path length is too much and no symbolic link on the way
// is ever followed. A walk never leaves the file system it started on: a
// folder where another one is mounted is not entered, like du -x and
// rm --one-file-system.
//
// Only the deepest kMaxOpen folders keep their descriptor. A folder further
// up is closed and, when the walk comes back to it, reopened through ".." of
// the child it left and checked to be the same folder (device and inode); a
// tree moved about meanwhile ends the walk instead of leading it elsewhere.
// One thread uses a stack at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fs.h"

namespace tarn {

class folderStack {
 public:
  static constexpr size_t kMaxOpen = 32;

  // Starts at an open folder, which the stack now owns.
  explicit folderStack(platform::uniqueFd start);

  // The folder where the walk stands.
  int fd() const { return levels_.back().fd.get(); }
  // 0 at the starting folder.
  size_t depth() const { return levels_.size() - 1; }

  // Opens the folder `name` of the current one (never through a symbolic
  // link) and stands in it. Returns 0, the errno of the open, or EXDEV when
  // the folder lies on another file system (a mount point); on failure the
  // walk stays where it was.
  int descend(const char* name);

  // Closes the current folder and stands in its parent again (not past the
  // starting folder). Returns 0, or the errno that kept the parent from being
  // reopened (ESTALE when ".." is no longer the folder the walk came from);
  // after a failure the stack must not be used any more.
  int ascend();

 private:
  struct level {
    platform::uniqueFd fd;
    uint64_t dev = 0;
    uint64_t ino = 0;
  };
  std::vector<level> levels_;
  platform::fileStat start_;  // the starting folder's file system
  bool broken_ = false;
};

}  // namespace tarn
