#pragma once

// The records the identical-file search hands to the clone replacement: one
// candidate file as a status read found it, and a group of identical files.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace tarn {

// One candidate file, as one status read (links not followed) found it.
struct dupFile {
  std::string path;
  bool isMutable = false;  // its root's files may be replaced
  int64_t size = 0;
  int64_t priv = 0;  // allocated bytes, then the private size when read
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;  // given back to the clone, which gets ours
  uint32_t flags = 0;
  uint32_t mode = 0;  // type and permission bits
  platform::fileTime atime;
  platform::fileTime mtime;
  // Moves with every write or change of metadata and cannot be set back,
  // so a file rewritten with its old modification time still shows.
  platform::fileTime ctime;
  std::string sum;  // SHA-256 of the whole content; empty until hashed
};

// A set of identical files: the copy that stays and the copies to replace
// by its clones (never empty in a group the search returns).
struct dupGroup {
  dupFile keeper;
  std::vector<dupFile> dups;
};

}  // namespace tarn
