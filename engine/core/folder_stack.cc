/*
 * Keeps a stack of open folder descriptors for walking down a tree, with no more than kMaxOpen
 * below the deepest kept open. Going deeper closes the level kMaxOpen above the new one after
 * noting its device and inode. Going back up into a closed level reopens it through ".." of the
 * child and checks that it is the same folder. A failed or mismatched reopen breaks the stack, and
 * descend and ascend then return EBADF.
 */
#include "core/folder_stack.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace tarn {

folderStack::folderStack(platform::uniqueFd start) {
  levels_.push_back(level{std::move(start)});
}

int folderStack::descend(const char* name) {
  if (broken_) return EBADF;
  platform::uniqueFd child;
  if (int err = platform::openFolder(fd(), name, &child)) return err;
  levels_.push_back(level{std::move(child)});
  if (levels_.size() > kMaxOpen) {
    // Remember who the folder was, so that reopening it later can tell.
    level& far = levels_[levels_.size() - 1 - kMaxOpen];
    if (far.fd.valid()) {
      platform::fileStat st;
      if (platform::statFd(far.fd.get(), &st) == 0) {
        far.dev = st.dev;
        far.ino = st.ino;
      }
      far.fd.reset();
    }
  }
  return 0;
}

int folderStack::ascend() {
  if (broken_) return EBADF;
  // The starting level is never popped.
  if (levels_.size() < 2) return 0;
  // The child is moved out and stays open until the end of the call, because ".." is opened
  // relative to it.
  level child = std::move(levels_.back());
  levels_.pop_back();
  level& parent = levels_.back();
  if (parent.fd.valid()) return 0;

  platform::uniqueFd reopened;
  int err = platform::openFolder(child.fd.get(), "..", &reopened);
  platform::fileStat st;
  if (err == 0) err = platform::statFd(reopened.get(), &st);
  // A different device or inode means the folder was moved or replaced since it was closed.
  if (err == 0 && (st.dev != parent.dev || st.ino != parent.ino)) err = ESTALE;
  if (err != 0) {
    broken_ = true;
    return err;
  }
  parent.fd = std::move(reopened);
  return 0;
}

}  // namespace tarn
