#include "runtime/folder_stack.h"

#include <cerrno>
#include <utility>

namespace tarn {

folderStack::folderStack(platform::uniqueFd start) {
  // A start that cannot be examined leaves start_ empty: no folder below it
  // then reads as the same file system, and the walk stays where it is.
  if (platform::statFd(start.get(), &start_) != 0) start_.dev = ~uint64_t{0};
  levels_.push_back(level{std::move(start), start_.dev, start_.ino});
}

int folderStack::descend(const char* name) {
  if (broken_) return EBADF;
  platform::uniqueFd child;
  if (int err = platform::openFolder(fd(), name, &child)) return err;
  // Checked on the folder as opened, so a folder swapped for a mount point
  // after it was listed is caught as well.
  platform::fileStat st;
  if (int err = platform::statFd(child.get(), &st)) return err;
  if (!platform::sameFileSystem(st, start_)) return EXDEV;
  // Who each folder is is remembered, so that reopening it later can tell.
  levels_.push_back(level{std::move(child), st.dev, st.ino});
  if (levels_.size() > kMaxOpen) levels_[levels_.size() - 1 - kMaxOpen].fd.reset();
  return 0;
}

int folderStack::ascend() {
  if (broken_) return EBADF;
  if (levels_.size() < 2) return 0;
  level child = std::move(levels_.back());
  levels_.pop_back();
  level& parent = levels_.back();
  if (parent.fd.valid()) return 0;

  platform::uniqueFd reopened;
  int err = platform::openFolder(child.fd.get(), "..", &reopened);
  platform::fileStat st;
  if (err == 0) err = platform::statFd(reopened.get(), &st);
  if (err == 0 && (st.dev != parent.dev || st.ino != parent.ino)) err = ESTALE;
  if (err != 0) {
    broken_ = true;
    return err;
  }
  parent.fd = std::move(reopened);
  return 0;
}

}  // namespace tarn
