#pragma once

// A walk through a folder tree on the calling thread: folders before their
// contents, the entries of each folder in byte order of their names,
// symbolic links never followed. It goes through folder descriptors (never
// whole paths), so deep trees and long paths are walked like any other.
//
// A folder that cannot be opened or listed completely (its listing failed
// part way) is left out with everything below it: none of its entries is
// passed on.

#include <functional>
#include <string>

#include "platform/dir_reader.h"

namespace tarn {

// The folder whose entries are being passed on: by descriptor, valid during
// the call, and by path (the root joined with the names below it).
struct walkFolder {
  int fd;
  const std::string& path;
};

struct treeVisitor {
  // Asked about every folder below the root (never the root) before it is
  // entered, with the folder's path and its entry; false leaves the folder
  // and everything under it out. Empty: every folder is entered.
  std::function<bool(const std::string& path, const platform::dirEntry& entry)> enter;
  // Called for every entry that is not a folder and whose metadata could be
  // read (entry.hasStat is true).
  std::function<void(const walkFolder& folder, const platform::dirEntry& entry)> visit;
};

// Walks the folder `root` (which is not followed when it is a symbolic
// link). Returns 0, or the errno that kept the root from being opened (a
// root that is not a folder gives ENOTDIR).
int walkTree(const std::string& root, const treeVisitor& visitor);

}  // namespace tarn
