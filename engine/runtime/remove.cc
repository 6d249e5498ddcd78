#include "runtime/remove.h"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "runtime/folder_stack.h"
#include "platform/dir_reader.h"
#include "platform/fs.h"

namespace tarn {

namespace {

using platform::fileKind;

error mountedThere(const std::string& path) {
  return error("not removing " + path + ": another file system is mounted there");
}

// Removes one entry and, for a folder, everything below it, depth first
// through folder descriptors, so that a link met anywhere is removed as a
// link and no path is ever resolved again from the top.
class treeRemover {
 public:
  explicit treeRemover(platform::uniqueFd parent) : stack_(std::move(parent)) {}

  // Removes `name` of the starting folder; `path` is its full path, for
  // messages. Returns the first failure.
  error remove(const std::string& name, const std::string& path) {
    platform::fileStat st;
    int err = platform::statAt(stack_.fd(), name.c_str(), &st);
    if (err == ENOENT) return error();
    if (err != 0) return error::fromErrno("lstat " + path, err);
    if (st.kind == fileKind::folder) {
      enter(name, path);
    } else {
      removeFile(name, path);
    }
    emptyFolders();
    return first_;
  }

 private:
  struct emptying {
    std::string name;  // in its parent folder
    std::string path;
    std::vector<platform::dirEntry> entries;
    size_t next = 0;
  };

  void note(const char* op, const std::string& path, int err) {
    if (!first_) first_ = error::fromErrno(std::string(op) + " " + path, err);
  }

  void removeFile(const std::string& name, const std::string& path) {
    int err = platform::removeAt(stack_.fd(), name.c_str(), /*folder=*/false);
    if (err == EISDIR) {
      enter(name, path);  // it became a folder since it was listed
    } else if (err != 0 && err != ENOENT) {
      note("unlinkat", path, err);
    }
  }

  // Steps into the folder `name` to empty it.
  void enter(const std::string& name, const std::string& path) {
    int err = stack_.descend(name.c_str());
    if (err == 0) {
      emptying f;
      f.name = name;
      f.path = path;
      if (int readErr = reader_.read(stack_.fd(), platform::statPolicy::kindsOnly, &f.entries)) {
        note("readdirent", path, readErr);
      }
      open_.push_back(std::move(f));
      return;
    }
    if (err == ENOENT) return;
    if (err == EXDEV) {
      // Another file system is mounted here: it is not ours to empty, and
      // its mount point stays.
      if (!first_) first_ = mountedThere(path);
      return;
    }
    if (err == ENOTDIR) {
      // No longer a folder (a link or a file took its place): remove it as such.
      int unlinkErr = platform::removeAt(stack_.fd(), name.c_str(), /*folder=*/false);
      if (unlinkErr != 0 && unlinkErr != ENOENT) note("unlinkat", path, unlinkErr);
      return;
    }
    // A folder that cannot be opened may still be empty.
    int rmErr = platform::removeAt(stack_.fd(), name.c_str(), /*folder=*/true);
    if (rmErr != 0 && rmErr != ENOENT) note("open", path, err);
  }

  void emptyFolders() {
    while (!open_.empty()) {
      emptying& f = open_.back();
      if (f.next == f.entries.size()) {
        std::string name = std::move(f.name);
        std::string path = std::move(f.path);
        open_.pop_back();
        if (int err = stack_.ascend()) {
          note("open", path + "/..", err);
          return;
        }
        int err = platform::removeAt(stack_.fd(), name.c_str(), /*folder=*/true);
        if (err != 0 && err != ENOENT) note("unlinkat", path, err);
        continue;
      }
      const platform::dirEntry& e = f.entries[f.next++];
      std::string child = f.path + "/" + e.name;
      std::string name = e.name;
      if (e.kind == fileKind::folder) {
        enter(name, child);  // may grow open_, so `f` and `e` are not used after
      } else {
        removeFile(name, child);
      }
    }
  }

  folderStack stack_;
  platform::dirReader reader_;
  std::vector<emptying> open_;
  error first_;
};

error refusal(const std::string& path, const std::string& root) {
  return error("refusing to remove " + path + ": not inside " + root);
}

}  // namespace

error removeInside(std::string_view root, std::string_view path) {
  const std::string cleanRoot = cleanPath(root);
  const std::string cleanTarget = cleanPath(path);
  // Relative texts would be taken from whatever folder the engine runs in.
  if (root.empty() || cleanRoot == "/" || !isAbsPath(cleanRoot) || !isAbsPath(cleanTarget) ||
      cleanTarget == cleanRoot || !inside(cleanTarget, cleanRoot) || hasNulByte(root) || hasNulByte(path)) {
    return refusal(cleanTarget, cleanRoot);
  }

  std::vector<std::string> names;
  for (size_t at = cleanRoot.size() + 1; at <= cleanTarget.size();) {
    size_t end = cleanTarget.find('/', at);
    if (end == std::string::npos) end = cleanTarget.size();
    names.emplace_back(cleanTarget, at, end - at);
    at = end + 1;
  }

  platform::uniqueFd folder;
  int err = platform::openFolder(platform::kCwd, cleanRoot.c_str(), &folder, /*followLink=*/true);
  if (err == ENOENT) return error();
  if (err != 0) return error::fromErrno("open " + cleanRoot, err);
  // Everything removed lies on the root's own file system.
  platform::fileStat rootStat;
  if (int statErr = platform::statFd(folder.get(), &rootStat)) return error::fromErrno("stat " + cleanRoot, statErr);
  std::string reached = cleanRoot;
  for (size_t i = 0; i + 1 < names.size(); i++) {
    reached += "/" + names[i];
    platform::uniqueFd next;
    err = platform::openFolder(folder.get(), names[i].c_str(), &next);
    if (err == ENOTDIR) {
      platform::fileStat st;
      int statErr = platform::statAt(folder.get(), names[i].c_str(), &st);
      if (statErr == 0 && st.kind == fileKind::symlink) return refusal(cleanTarget, cleanRoot);
      err = statErr != 0 ? statErr : ENOTDIR;
    }
    if (err == ENOENT) return error();
    if (err != 0) return error::fromErrno("open " + reached, err);
    platform::fileStat st;
    if (int statErr = platform::statFd(next.get(), &st)) return error::fromErrno("stat " + reached, statErr);
    if (!platform::sameFileSystem(st, rootStat)) return mountedThere(reached);
    folder = std::move(next);
  }
  return treeRemover(std::move(folder)).remove(names.back(), cleanTarget);
}

}  // namespace tarn
