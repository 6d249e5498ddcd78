/*
 * Walks a tree depth first, keeping a folderStack and a vector of listed folders in step: listing
 * a subfolder descends and pushes, finishing the back folder pops and ascends.
 */
#include "runtime/tree_walk.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "runtime/folder_stack.h"

namespace tarn {

namespace {

// next indexes the first unhandled entry; once it equals entries.size() the folder is finished and
// is popped.
struct openedFolder {
  std::string path;
  std::vector<platform::dirEntry> entries;
  size_t next = 0;
};

}  // namespace

int walkTree(const std::string& root, const treeVisitor& visitor) {
  platform::uniqueFd rootFd;
  if (int err = platform::openFolder(platform::kCwd, root.c_str(), &rootFd)) return err;
  folderStack stack(std::move(rootFd));
  platform::dirReader reader;
  std::vector<openedFolder> folders;

  // Lists the folder the stack stands in; false when the listing failed.
  auto list = [&](std::string path) {
    openedFolder f;
    f.path = std::move(path);
    if (reader.read(stack.fd(), platform::statPolicy::nonFolders, &f.entries) != 0) return false;
    std::sort(f.entries.begin(), f.entries.end(),
              [](const platform::dirEntry& a, const platform::dirEntry& b) { return a.name < b.name; });
    folders.push_back(std::move(f));
    return true;
  };

  // An unlistable root is left out like any folder, but the result is still 0 because it opened.
  if (!list(root)) return 0;
  while (!folders.empty()) {
    openedFolder& f = folders.back();
    if (f.next == f.entries.size()) {
      folders.pop_back();
      // Without its parent the walk cannot go on; what it counted stands.
      if (!folders.empty() && stack.ascend() != 0) break;
      continue;
    }
    const platform::dirEntry& e = f.entries[f.next++];
    if (e.kind != platform::fileKind::folder) {
      if (e.hasStat && visitor.visit) visitor.visit(walkFolder{stack.fd(), f.path}, e);
      continue;
    }
    std::string path = joinPath(f.path, e.name);
    if (visitor.enter && !visitor.enter(path, e)) continue;
    if (stack.descend(e.name.c_str()) != 0) continue;
    // The stack already stands in the unlisted subfolder, so it must ascend before the parent's
    // next entry is read.
    if (!list(std::move(path)) && stack.ascend() != 0) break;
  }
  return 0;
}

}  // namespace tarn
