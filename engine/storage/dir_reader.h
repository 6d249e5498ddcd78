#pragma once

// Reading one folder's entries with their type, file id, link count, flags
// and allocated size in a few bulk system calls, instead of one status call
// per entry. Every folder of a storage scan is read through here.
//
// Safe to call from any number of threads at once: each call has its own
// descriptor and borrows its own read buffer from a process-wide pool.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace tarn {

// Object types as the bulk reader reports them; the fallback reader gives
// kTypeOther for anything but these three.
inline constexpr uint32_t kTypeOther = 0;
inline constexpr uint32_t kTypeFile = 1;
inline constexpr uint32_t kTypeFolder = 2;
inline constexpr uint32_t kTypeSymlink = 5;

// The file flag that marks a file whose data is not stored on this machine.
inline constexpr uint32_t kFlagDataless = 0x40000000;

struct dirEntry {
  std::string name;
  uint32_t typ = kTypeOther;
  uint64_t ino = 0;
  uint32_t nlink = 0;  // 0 for anything but a regular file
  uint32_t flags = 0;
  int64_t alloc = 0;   // allocated bytes; 0 for anything but a regular file
};

// The mounted file system a folder lies on: its device and, where the
// system tells mounts apart, the mount. A walk that must stay on one volume
// compares these, so it stops at bind mounts of the same volume as well as
// at other volumes.
struct volumeId {
  uint64_t dev = 0;
  uint64_t mount = 0;  // 0 when unknown
  bool sameAs(const volumeId& other) const {
    return dev == other.dev && (mount == 0 || other.mount == 0 || mount == other.mount);
  }
};

struct dirListing {
  std::vector<dirEntry> entries;  // in the order the system gives them
  uint64_t dev = 0;               // the folder's device; 0 when it could not be opened
  uint64_t mount = 0;             // the mount it was reached through; 0 when unknown
  int err = 0;                    // 0, or the errno that ended the read
  // The folder, still open, for reading what lies in it by descriptor
  // (walks hand it to the visits of its subfolders, so no path is ever
  // resolved again and no path is too long); null when it could not be
  // opened.
  std::shared_ptr<platform::uniqueFd> folder;

  volumeId volume() const { return {dev, mount}; }
};

// Reads the folder `name` of the open folder `parent` (AT_FDCWD for a path
// from the working folder). The last element is not followed when it is a
// symbolic link (that fails with ENOTDIR or ELOOP) unless `followLink`. A
// listing can come with an error: the entries read before it stay. Falls
// back to one status call per entry when the bulk read is refused (ENOTSUP,
// EINVAL) before any entry was read. EINTR never reaches the caller.
dirListing readDirAttrsAt(int parent, const std::string& name, bool followLink = false);
inline dirListing readDirAttrs(const std::string& path, bool followLink = false) {
  return readDirAttrsAt(AT_FDCWD, path, followLink);
}

// The slow route: one status call per entry, entries in name order. A name
// whose status fails is skipped; a folder that is not a folder gives
// ENOTDIR.
dirListing readDirLstat(const std::string& path);

// The record layout of the macOS bulk attribute call (getattrlistbulk with
// name, object type, flags, file id, link count and allocated size asked
// for): parses `count` records from the start of `buf`, appending entries
// with a name to `out`. Returns 0, or EIO at the first malformed record
// (the entries before it stay). Plain byte parsing, so it is built and
// tested on every system.
int parseAttrRecords(const char* buf, size_t len, int count, std::vector<dirEntry>* out);

}  // namespace tarn
